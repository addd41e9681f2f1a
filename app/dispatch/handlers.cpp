// The code of each built command, by name. A subsystem adds its commands here as they land.
#include <algorithm>
#include <array>
#include <utility>

#include "app/account/account_profile.hpp"
#include "app/account/app_info.hpp"
#include "app/account/browser_sign_in_commands.hpp"
#include "app/account/businesses_here.hpp"
#include "app/account/move_online.hpp"
#include "app/account/new_business_commands.hpp"

#include "app/account/join_business.hpp"
#include "app/account/password_sign_in.hpp"
#include "app/account/rebuild_from_cloud.hpp"
#include "app/account/sign_in_methods.hpp"
#include "app/account/sign_up.hpp"
#include "app/agreements/agreement_commands.hpp"
#include "app/agreements/agreement_copy.hpp"
#include "app/bridge/bridge_replies.hpp"
#include "app/business/business_setup.hpp"
#include "app/attachments/attachment_commands.hpp"
#include "app/commands/backup_commands.hpp"
#include "app/commands/chart_commands.hpp"
#include "app/commands/cloud_accounting_commands.hpp"
#include "app/commands/dashboard_commands.hpp"
#include "app/commands/expense_commands.hpp"
#include "app/commands/journal_commands.hpp"
#include "app/commands/sales_report_commands.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/sync_commands.hpp"
#include "app/commands/tax_commands.hpp"
#include "app/crm/crm_commands.hpp"
#include "app/customers/account_payments.hpp"
#include "app/customers/customer_commands.hpp"
#include "app/customers/customer_import_commands.hpp"
#include "app/customers/payment_allocation.hpp"
#include "app/customers/registry_commands.hpp"
#include "app/deliver/outside.hpp"
#include "app/delivery/delivery_commands.hpp"
#include "app/delivery/delivery_setup_commands.hpp"
#include "app/delivery/driver_pay_commands.hpp"
#include "app/digital/digital_goods_commands.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/display/customer_display.hpp"
#include "app/docprint/kitchen_ticket.hpp"
#include "app/documents/document_commands.hpp"
#include "app/imports/import_commands.hpp"
#include "app/installments/plan_agreement_sender.hpp"
#include "app/installments/plan_commands.hpp"

#include "app/inventory/barcode_lookup.hpp"
#include "app/inventory/photo_commands.hpp"
#include "app/inventory/place_commands.hpp"
#include "app/inventory/product_commands.hpp"
#include "app/inventory/product_upkeep_commands.hpp"
#include "app/inventory/stock_commands.hpp"
#include "app/lists/catalogue_lists.hpp"
#include "app/local_shop/shop_control.hpp"
#include "app/lists/customer_lists.hpp"
#include "app/lists/document_list_commands.hpp"
#include "app/lists/expense_lists.hpp"
#include "app/lists/order_lists.hpp"
#include "app/lists/purchasing_lists.hpp"
#include "app/lists/sales_lists.hpp"
#include "app/marketing/marketing_commands.hpp"
#include "app/pipeline/pipeline_commands.hpp"
#include "app/printing/document_pdf_commands.hpp"
#include "app/printing/drawer_command.hpp"
#include "app/printing/label_commands.hpp"
#include "app/printing/email_commands.hpp"
#include "app/records/command_arguments.hpp"
#include "app/printing/paper_commands.hpp"
#include "app/printing/printer_list_command.hpp"
#include "app/printing/receipt_commands.hpp"
#include "app/printing/z_report.hpp"
#include "app/purchasing/bill_commands.hpp"
#include "app/purchasing/paper_commands.hpp"
#include "app/purchasing/po_commands.hpp"
#include "app/purchasing/supplier_commands.hpp"
#include "app/registers/open_close.hpp"
#include "app/registers/session_views.hpp"
#include "app/sales/commit_sale.hpp"
#include "app/rfqs/rfq_commands.hpp"
#include "app/sales/coupon_check.hpp"
#include "app/sales/held_sales.hpp"
#include "app/sales/loyalty_rule.hpp"
#include "app/sales/returns_commands.hpp"
#include "app/sales/sale_customer.hpp"
#include "app/sales/sale_payment_commands.hpp"
#include "app/sales/transactions.hpp"
#include "app/sales/void_commands.hpp"
#include "app/storefront/storefront_commands.hpp"
#include "app/subscriptions/subscription_commands.hpp"
#include "app/subscriptions/subscription_settings_commands.hpp"
#include "app/team/team_commands.hpp"
#include "app/team/till_lock.hpp"
#include "app/update/update_commands.hpp"
#include "app/webshop/order_actions.hpp"
#include "app/webshop/order_commands.hpp"
#include "app/webshop/order_reopen.hpp"
#include "cloud/business/new_business.hpp"
#include "core/json/record.hpp"
#include "core/sales/sale_records.hpp"
#include "core/till/print_target.hpp"
#include "print/report_document.hpp"

namespace pos {
namespace {

// One row of the table that ties a command's name to the function that runs it. Adding a command
// takes two steps in this file: include the header that declares its function, and put an Entry at
// its sorted place in kHandlers. The array takes its length from the list, so there is no count to
// keep. The rows are compile-time constants, so the table is already filled when code in other
// static initialisers asks for a command, and it can be read from several threads at once without
// a lock.
struct Entry {
  // The exact text a call must carry, compared byte by byte, so case counts: "Sign_In" does not
  // find "sign_in". The view points at a string literal, which lives as long as the program, so it
  // cannot dangle. A misspelt name still compiles if it stays in order; the right name then gets
  // null from command_handler, and unavailable_commands lists it when the command table has it.
  std::string_view name;
  // Nothing ties this function to the text beside it: "sign_in" paired with &cmd_sign_out would
  // also compile, since both functions have the type CommandFn, so check the pair by eye when
  // adding or renaming a row. The rows hold addresses of real functions, which are never null.
  // That is why a null from command_handler can mean just one thing, that the name has no row.
  CommandFn fn;
};

// Sorted by name.
constexpr std::array kHandlers{
    Entry{"account_ledger", &cmd_account_ledger},
    Entry{"accounting_overview", &cmd_accounting_overview},
    Entry{"accounts", &cmd_accounts},
    Entry{"add_account", &cmd_add_account},
    Entry{"add_digital_codes", &cmd_add_digital_codes},
    Entry{"add_driver_entry", &cmd_add_driver_entry},
    Entry{"add_service_area", &cmd_add_service_area},
    Entry{"adjust_stock", &cmd_adjust_stock},
    Entry{"affiliate", &cmd_affiliate},
    Entry{"affiliate_programme", &cmd_affiliate_programme},
    Entry{"agent", &cmd_agent},
    Entry{"agreement_copy_url", &cmd_agreement_copy_url},
    Entry{"all_categories", &cmd_all_categories},
    Entry{"amend_document_agreement", &cmd_amend_document_agreement},
    Entry{"answer_price_request", &cmd_answer_price_request},
    Entry{"app_info", &cmd_app_info},
    Entry{"apply_bulk_price", &cmd_apply_bulk_price},
    Entry{"apply_customer_payment", &cmd_apply_customer_payment},
    Entry{"apply_stock_count", &cmd_apply_stock_count},
    Entry{"apply_supplier_invoice", &cmd_apply_supplier_invoice},
    Entry{"approve_affiliate_commissions", &cmd_approve_affiliate_commissions},
    Entry{"archive_document", &cmd_archive_document},
    Entry{"archive_pipeline", &cmd_archive_pipeline},
    Entry{"assign_delivery", &cmd_assign_delivery},
    Entry{"attach_deal_document", &cmd_attach_deal_document},
    Entry{"attach_file", &cmd_attach_file},
    Entry{"attach_po_paper", &cmd_attach_po_paper},
    Entry{"auth_state", &cmd_auth_state},
    Entry{"backup_now", &cmd_backup_now},
    Entry{"backups", &cmd_backups},
    Entry{"bank_account_payments", &cmd_bank_account_payments},
    Entry{"bank_accounts", &cmd_bank_accounts},
    Entry{"barcode_lookup", &cmd_barcode_lookup},
    Entry{"begin_move_online", &cmd_begin_move_online},
    Entry{"bill_inbox", &cmd_bill_inbox},
    Entry{"biometric_status", &cmd_biometric_status},
    Entry{"biometric_unlock", &cmd_biometric_unlock},
    Entry{"brand_images", &cmd_brand_images},
    Entry{"bridge_reply", &cmd_bridge_reply},
    Entry{"business_setting", &cmd_business_setting},
    Entry{"businesses", &cmd_businesses},
    Entry{"cancel_document", &cmd_cancel_document},
    Entry{"cancel_move_online", &cmd_cancel_move_online},
    Entry{"cashbook", &cmd_cashbook},
    Entry{"catalogue_summary", &cmd_catalogue_summary},
    Entry{"categories", &cmd_categories},
    Entry{"category_counts", &cmd_category_counts},
    Entry{"change_order", &cmd_change_order},
    Entry{"change_owner", &cmd_change_owner},
    Entry{"change_password", &cmd_change_password},
    Entry{"change_subscription_plan", &cmd_change_subscription_plan},
    Entry{"check_coupon", &cmd_check_coupon},
    Entry{"check_for_update", &cmd_check_for_update},
    Entry{"check_store_domain", &cmd_check_store_domain},
    Entry{"check_store_slug", &cmd_check_store_slug},
    Entry{"clear_brand_image", &cmd_clear_brand_image},
    Entry{"close_customer_display", &cmd_close_customer_display},
    Entry{"close_register", &cmd_close_register},
    Entry{"commit_sale", &cmd_commit_sale},
    Entry{"complete_sign_in_with", &cmd_complete_sign_in_with},
    Entry{"confirm_price_request", &cmd_confirm_price_request},
    Entry{"convert_quote", &cmd_convert_quote},
    Entry{"coupon", &cmd_coupon},
    Entry{"coupons", &cmd_coupons},
    Entry{"create_business", &cmd_create_business},
    Entry{"create_delivery", &cmd_create_delivery},
    Entry{"create_installment_plan", &cmd_create_installment_plan},
    Entry{"create_local_business", &cmd_create_local_business},
    Entry{"create_price_request", &cmd_create_price_request},
    Entry{"create_subscription", &cmd_create_subscription},
    Entry{"crm_events", &cmd_crm_events},
    Entry{"crm_overview", &cmd_crm_overview},
    Entry{"crm_recording_url", &cmd_crm_recording_url},
    Entry{"currency_rates", &cmd_currency_rates},
    Entry{"current_business", &cmd_current_business},
    Entry{"customer", &cmd_customer},
    Entry{"customer_activity", &cmd_customer_activity},
    Entry{"customer_deals", &cmd_customer_deals},
    Entry{"customer_duplicates", &cmd_customer_duplicates},
    Entry{"customer_installment_plans", &cmd_customer_installment_plans},
    Entry{"customer_lifetime", &cmd_customer_lifetime},
    Entry{"customer_open_bills", &cmd_customer_open_bills},
    Entry{"customer_statement", &cmd_customer_statement},
    Entry{"customer_summary", &cmd_customer_summary},
    Entry{"customer_tags", &cmd_customer_tags},
    Entry{"customers", &cmd_customers},
    Entry{"customers_page", &cmd_customers_page},
    Entry{"dashboard_money", &cmd_dashboard_money},
    Entry{"dashboard_trading", &cmd_dashboard_trading},
    Entry{"deal", &cmd_deal},
    Entry{"deal_events", &cmd_deal_events},
    Entry{"delete_access_key", &cmd_delete_access_key},
    Entry{"delete_account", &cmd_delete_account},
    Entry{"delete_bank_account", &cmd_delete_bank_account},
    Entry{"delete_coupon", &cmd_delete_coupon},
    Entry{"delete_crm_event", &cmd_delete_crm_event},
    Entry{"delete_customer", &cmd_delete_customer},
    Entry{"delete_deal", &cmd_delete_deal},
    Entry{"delete_delivery_option", &cmd_delete_delivery_option},
    Entry{"delete_document", &cmd_delete_document},
    Entry{"delete_expense", &cmd_delete_expense},
    Entry{"delete_import", &cmd_delete_import},
    Entry{"delete_import_cost", &cmd_delete_import_cost},
    Entry{"delete_installment_plan", &cmd_delete_installment_plan},
    Entry{"delete_location", &cmd_delete_location},
    Entry{"delete_mobile_wallet", &cmd_delete_mobile_wallet},
    Entry{"delete_my_account", &cmd_delete_my_account},
    Entry{"delete_pipeline", &cmd_delete_pipeline},
    Entry{"delete_pipeline_stage", &cmd_delete_pipeline_stage},
    Entry{"delete_po_landed_cost", &cmd_delete_po_landed_cost},
    Entry{"delete_po_shipment", &cmd_delete_po_shipment},
    Entry{"delete_products", &cmd_delete_products},
    Entry{"delete_purchase_order", &cmd_delete_purchase_order},
    Entry{"delete_service_area", &cmd_delete_service_area},
    Entry{"delete_supplier", &cmd_delete_supplier},
    Entry{"delete_supplier_bill", &cmd_delete_supplier_bill},
    Entry{"delete_tax_filing", &cmd_delete_tax_filing},
    Entry{"deliveries", &cmd_deliveries},
    Entry{"deliveries_for", &cmd_deliveries_for},
    Entry{"deliveries_page", &cmd_deliveries_page},
    Entry{"delivery", &cmd_delivery},
    Entry{"delivery_note_pdf", &cmd_delivery_note_pdf},
    Entry{"delivery_proof_link", &cmd_delivery_proof_link},
    Entry{"delivery_updates", &cmd_delivery_updates},
    Entry{"delivery_zones", &cmd_delivery_zones},
    Entry{"design_preview_pdf", &cmd_design_preview_pdf},
    Entry{"detach_deal_document", &cmd_detach_deal_document},
    Entry{"detach_file", &cmd_detach_file},
    Entry{"digital_codes", &cmd_digital_codes},
    Entry{"digital_deliveries", &cmd_digital_deliveries},
    Entry{"digital_file_link", &cmd_digital_file_link},
    Entry{"discard_entry", &cmd_discard_entry},
    Entry{"discard_job", &cmd_discard_job},
    Entry{"document", &cmd_document},
    Entry{"document_agreement", &cmd_document_agreement},
    Entry{"document_code", &cmd_document_code},
    Entry{"document_deals", &cmd_document_deals},
    Entry{"document_links", &cmd_document_links},
    Entry{"document_number_preview", &cmd_document_number_preview},
    Entry{"document_payments", &cmd_document_payments},
    Entry{"document_pdf", &cmd_document_pdf},
    Entry{"document_preview_pdf", &cmd_document_preview_pdf},
    Entry{"document_purchase_orders", &cmd_document_purchase_orders},
    Entry{"documents", &cmd_documents},
    Entry{"documents_page", &cmd_documents_page},
    Entry{"driver_detail", &cmd_driver_detail},
    Entry{"driver_pay_month", &cmd_driver_pay_month},
    Entry{"drivers", &cmd_drivers},
    Entry{"drivers_overview", &cmd_drivers_overview},
    Entry{"drop_held_sale", &cmd_drop_held_sale},
    Entry{"duplicate_product", &cmd_duplicate_product},
    Entry{"duplicate_purchase_order", &cmd_duplicate_purchase_order},
    Entry{"edit_order_items", &cmd_edit_order_items},
    Entry{"edit_sale", &cmd_edit_sale},
    Entry{"email_document", &cmd_email_document},
    Entry{"email_purchase_order", &cmd_email_purchase_order},
    Entry{"email_sale_invoice", &cmd_email_sale_invoice},
    Entry{"expense", &cmd_expense},
    Entry{"expense_categories", &cmd_expense_categories},
    Entry{"expense_figures", &cmd_expense_figures},
    Entry{"expenses", &cmd_expenses},
    Entry{"expenses_page", &cmd_expenses_page},
    Entry{"file_bill_inbox_item", &cmd_file_bill_inbox_item},
    Entry{"fix_stock_to_batches", &cmd_fix_stock_to_batches},
    Entry{"gst_report", &cmd_gst_report},
    Entry{"gst_return", &cmd_gst_return},
    Entry{"has_password", &cmd_has_password},
    Entry{"held_sales", &cmd_held_sales},
    Entry{"hold_sale", &cmd_hold_sale},
    Entry{"import_customers", &cmd_import_customers},
    Entry{"import_file", &cmd_import_file},
    Entry{"import_orders_available", &cmd_import_orders_available},
    Entry{"imports", &cmd_imports},
    Entry{"installment_bills_page", &cmd_installment_bills_page},
    Entry{"installment_figures", &cmd_installment_figures},
    Entry{"installment_payment", &cmd_installment_payment},
    Entry{"installment_plan", &cmd_installment_plan},
    Entry{"installment_plan_refundable", &cmd_installment_plan_refundable},
    Entry{"installment_plan_step", &cmd_installment_plan_step},
    Entry{"installment_plans", &cmd_installment_plans},
    Entry{"installment_settings", &cmd_installment_settings},
    Entry{"inventory_lots", &cmd_inventory_lots},
    Entry{"invoice_analytics", &cmd_invoice_analytics},
    Entry{"invoice_months", &cmd_invoice_months},
    Entry{"invoice_returns", &cmd_invoice_returns},
    Entry{"is_super_admin", &cmd_is_super_admin},
    Entry{"jobs_list", &cmd_jobs_list},
    Entry{"journal", &cmd_journal},
    Entry{"journal_months", &cmd_journal_months},
    Entry{"label_sheet_pdf", &cmd_label_sheet_pdf},
    Entry{"label_sheet_presets", &cmd_label_sheet_presets},
    Entry{"link_report_rows", &cmd_link_report_rows},
    Entry{"link_sign_in", &cmd_link_sign_in},
    Entry{"local_shop_check_domain", &cmd_local_shop_check_domain},
    Entry{"local_shop_set", &cmd_local_shop_set},
    Entry{"local_shop_set_domain", &cmd_local_shop_set_domain},
    Entry{"local_shop_status", &cmd_local_shop_status},
    Entry{"location_contents", &cmd_location_contents},
    Entry{"locations", &cmd_locations},
    Entry{"lock", &cmd_lock},
    Entry{"log_crm_event", &cmd_log_crm_event},
    Entry{"loyalty_rule", &cmd_loyalty_rule},
    Entry{"mailbox", &cmd_mailbox},
    Entry{"make_access_key", &cmd_make_access_key},
    Entry{"maps_key", &cmd_maps_key},
    Entry{"mark_delivered", &cmd_mark_delivered},
    Entry{"mark_digital_delivered", &cmd_mark_digital_delivered},
    Entry{"mark_document_sent", &cmd_mark_document_sent},
    Entry{"marketing_settings", &cmd_marketing_settings},
    Entry{"meta_connect", &cmd_meta_connect},
    Entry{"meta_conversions", &cmd_meta_conversions},
    Entry{"mobile_wallets", &cmd_mobile_wallets},
    Entry{"monitors", &cmd_monitors},
    Entry{"move_cash", &cmd_move_cash},
    Entry{"move_deal", &cmd_move_deal},
    Entry{"move_online", &cmd_move_online},
    Entry{"move_payment", &cmd_move_payment},
    Entry{"needs_attention", &cmd_needs_attention},
    Entry{"new_import", &cmd_new_import},
    Entry{"notify_delivery_customer", &cmd_notify_delivery_customer},
    Entry{"open_attachment", &cmd_open_attachment},
    Entry{"open_business", &cmd_open_business},
    Entry{"open_customer_display", &cmd_open_customer_display},
    Entry{"open_drawer", &cmd_open_drawer},
    Entry{"open_file_url", &cmd_open_file_url},
    Entry{"open_folder", &cmd_open_folder},
    Entry{"open_imports", &cmd_open_imports},
    Entry{"open_outside", &cmd_open_outside},
    Entry{"open_register", &cmd_open_register},
    Entry{"open_web_app", &cmd_open_web_app},
    Entry{"order", &cmd_order},
    Entry{"order_action", &cmd_order_action},
    Entry{"order_figures", &cmd_order_figures},
    Entry{"order_pipeline_stages", &cmd_order_pipeline_stages},
    Entry{"orders", &cmd_orders},
    Entry{"orders_page", &cmd_orders_page},
    Entry{"ownership", &cmd_ownership},
    Entry{"pay_expense", &cmd_pay_expense},
    Entry{"pay_plans", &cmd_pay_plans},
    Entry{"pay_supplier", &cmd_pay_supplier},
    Entry{"pay_supplier_bill", &cmd_pay_supplier_bill},
    Entry{"pay_tax_filing", &cmd_pay_tax_filing},
    Entry{"payment_move_targets", &cmd_payment_move_targets},
    Entry{"payments_by_method", &cmd_payments_by_method},
    Entry{"pdf_base64", &cmd_pdf_base64},
    Entry{"phone_status", &cmd_phone_status},
    Entry{"pick_attachment", &cmd_pick_attachment},
    Entry{"pick_attachments", &cmd_pick_attachments},
    Entry{"pick_digital_file", &cmd_pick_digital_file},
    Entry{"pick_photo", &cmd_pick_photo},
    Entry{"pick_spreadsheet", &cmd_pick_spreadsheet},
    Entry{"pick_word_file", &cmd_pick_word_file},
    Entry{"pin_unlock", &cmd_pin_unlock},
    Entry{"pipeline_board", &cmd_pipeline_board},
    Entry{"pipeline_list", &cmd_pipeline_list},
    Entry{"pipelines", &cmd_pipelines},
    Entry{"plan_advance_invoice", &cmd_plan_advance_invoice},
    Entry{"plan_customer_import", &cmd_plan_customer_import},
    Entry{"po_cost_categories", &cmd_po_cost_categories},
    Entry{"po_import", &cmd_po_import},
    Entry{"po_landed_costs", &cmd_po_landed_costs},
    Entry{"po_papers", &cmd_po_papers},
    Entry{"po_shipments", &cmd_po_shipments},
    Entry{"post_manual_entry", &cmd_post_manual_entry},
    Entry{"post_unbooked_sales", &cmd_post_unbooked_sales},
    Entry{"preview_bulk_price", &cmd_preview_bulk_price},
    Entry{"price_requests", &cmd_price_requests},
    Entry{"print_delivery_note", &cmd_print_delivery_note},
    Entry{"print_document", &cmd_print_document},
    Entry{"print_kot", &cmd_print_kot},
    Entry{"print_label_sheet", &cmd_print_label_sheet},
    Entry{"print_labels", &cmd_print_labels},
    Entry{"print_payment_slip", &cmd_print_payment_slip},
    Entry{"print_pdf", &cmd_print_pdf},
    Entry{"print_receipt", &cmd_print_receipt},
    Entry{"print_receipt_pdf", &cmd_print_receipt_pdf},
    Entry{"print_report", &cmd_print_report},
    Entry{"print_shipping_label", &cmd_print_shipping_label},
    Entry{"print_shipping_label_thermal", &cmd_print_shipping_label_thermal},
    Entry{"print_statement", &cmd_print_statement},
    Entry{"print_supplier_statement", &cmd_print_supplier_statement},
    Entry{"print_test", &cmd_print_test},
    Entry{"print_z_report", &cmd_print_z_report},
    Entry{"printers", &cmd_printers},
    Entry{"product", &cmd_product},
    Entry{"product_buyers", &cmd_product_buyers},
    Entry{"product_by_code", &cmd_product_by_code},
    Entry{"product_field_values", &cmd_product_field_values},
    Entry{"product_locations", &cmd_product_locations},
    Entry{"product_news", &cmd_product_news},
    Entry{"product_tags", &cmd_product_tags},
    Entry{"product_variants", &cmd_product_variants},
    Entry{"products", &cmd_products},
    Entry{"products_page", &cmd_products_page},
    Entry{"purchase_order", &cmd_purchase_order},
    Entry{"purchase_order_links", &cmd_purchase_order_links},
    Entry{"purchase_orders", &cmd_purchase_orders},
    Entry{"purchase_orders_page", &cmd_purchase_orders_page},
    Entry{"purchasing_figures", &cmd_purchasing_figures},
    Entry{"purge_storefront", &cmd_purge_storefront},
    Entry{"push_register", &cmd_push_register},
    Entry{"push_take_tap", &cmd_push_take_tap},
    Entry{"put_orders_on_import", &cmd_put_orders_on_import},
    Entry{"put_po_on_import", &cmd_put_po_on_import},
    Entry{"read_picked_file", &cmd_read_picked_file},
    Entry{"read_spreadsheet", &cmd_read_spreadsheet},
    Entry{"read_supplier_invoice", &cmd_read_supplier_invoice},
    Entry{"rebuild_from_cloud", &cmd_rebuild_from_cloud},
    Entry{"receipt_pdf", &cmd_receipt_pdf},
    Entry{"receive_purchase_order", &cmd_receive_purchase_order},
    Entry{"receive_stock", &cmd_receive_stock},
    Entry{"record_account_payment", &cmd_record_account_payment},
    Entry{"record_affiliate_payout", &cmd_record_affiliate_payout},
    Entry{"record_installment_payment", &cmd_record_installment_payment},
    Entry{"record_payment", &cmd_record_payment},
    Entry{"recurring_invoices_made", &cmd_recurring_invoices_made},
    Entry{"redeem_access_key", &cmd_redeem_access_key},
    Entry{"refresh_installment_plan", &cmd_refresh_installment_plan},
    Entry{"refund_installment_plan", &cmd_refund_installment_plan},
    Entry{"register_history", &cmd_register_history},
    Entry{"register_session", &cmd_register_session},
    Entry{"register_session_by_id", &cmd_register_session_by_id},
    Entry{"registry_business", &cmd_registry_business},
    Entry{"registry_search", &cmd_registry_search},
    Entry{"release_overdue_reservations", &cmd_release_overdue_reservations},
    Entry{"remove_digital_code", &cmd_remove_digital_code},
    Entry{"remove_member", &cmd_remove_member},
    Entry{"remove_pay_plan", &cmd_remove_pay_plan},
    Entry{"remove_po_paper", &cmd_remove_po_paper},
    Entry{"remove_product_photo", &cmd_remove_product_photo},
    Entry{"remove_store_domain", &cmd_remove_store_domain},
    Entry{"reopen_order", &cmd_reopen_order},
    Entry{"repeat_expense", &cmd_repeat_expense},
    Entry{"report_pdf", &cmd_report_pdf},
    Entry{"resend_order_email", &cmd_resend_order_email},
    Entry{"resend_sign_up", &cmd_resend_sign_up},
    Entry{"reset_document_agreement", &cmd_reset_document_agreement},
    Entry{"restart_to_update", &cmd_restart_to_update},
    Entry{"restore_backup", &cmd_restore_backup},
    Entry{"retry_entry", &cmd_retry_entry},
    Entry{"retry_job", &cmd_retry_job},
    Entry{"return_invoice_items", &cmd_return_invoice_items},
    Entry{"return_sale", &cmd_return_sale},
    Entry{"returned_so_far", &cmd_returned_so_far},
    Entry{"reverse_payment", &cmd_reverse_payment},
    Entry{"rfq", &cmd_rfq},
    Entry{"rfq_quoted", &cmd_rfq_quoted},
    Entry{"rfq_started", &cmd_rfq_started},
    Entry{"rfqs", &cmd_rfqs},
    Entry{"role_permissions", &cmd_role_permissions},
    Entry{"sale_context", &cmd_sale_context},
    Entry{"sales_by_day", &cmd_sales_by_day},
    Entry{"sales_margin", &cmd_sales_margin},
    Entry{"sales_months", &cmd_sales_months},
    Entry{"sales_report", &cmd_sales_report},
    Entry{"sales_summary", &cmd_sales_summary},
    Entry{"save_affiliate", &cmd_save_affiliate},
    Entry{"save_bank_account", &cmd_save_bank_account},
    Entry{"save_bill_inbox_item", &cmd_save_bill_inbox_item},
    Entry{"save_business_details", &cmd_save_business_details},
    Entry{"save_business_language", &cmd_save_business_language},
    Entry{"save_business_setting", &cmd_save_business_setting},
    Entry{"save_business_tax", &cmd_save_business_tax},
    Entry{"save_category", &cmd_save_category},
    Entry{"save_coupon", &cmd_save_coupon},
    Entry{"save_currency_rate", &cmd_save_currency_rate},
    Entry{"save_customer", &cmd_save_customer},
    Entry{"save_deal", &cmd_save_deal},
    Entry{"save_delivery_option", &cmd_save_delivery_option},
    Entry{"save_document", &cmd_save_document},
    Entry{"save_document_agreement", &cmd_save_document_agreement},
    Entry{"save_document_pdf", &cmd_save_document_pdf},
    Entry{"save_document_profit", &cmd_save_document_profit},
    Entry{"save_expense", &cmd_save_expense},
    Entry{"save_expense_category", &cmd_save_expense_category},
    Entry{"save_import", &cmd_save_import},
    Entry{"save_import_cost", &cmd_save_import_cost},
    Entry{"save_installment_settings", &cmd_save_installment_settings},
    Entry{"save_location", &cmd_save_location},
    Entry{"save_marketing_setting", &cmd_save_marketing_setting},
    Entry{"save_mobile_wallet", &cmd_save_mobile_wallet},
    Entry{"save_pdf", &cmd_save_pdf},
    Entry{"save_pipeline", &cmd_save_pipeline},
    Entry{"save_pipeline_stage", &cmd_save_pipeline_stage},
    Entry{"save_po_landed_cost", &cmd_save_po_landed_cost},
    Entry{"save_po_shipment", &cmd_save_po_shipment},
    Entry{"save_product", &cmd_save_product},
    Entry{"save_purchase_order", &cmd_save_purchase_order},
    Entry{"save_receipt_pdf", &cmd_save_receipt_pdf},
    Entry{"save_report", &cmd_save_report},
    Entry{"save_settings", &cmd_save_settings},
    Entry{"save_shipping_label", &cmd_save_shipping_label},
    Entry{"save_shipping_label_pdf", &cmd_save_shipping_label_pdf},
    Entry{"save_shipping_mode", &cmd_save_shipping_mode},
    Entry{"save_statement_pdf", &cmd_save_statement_pdf},
    Entry{"save_storefront", &cmd_save_storefront},
    Entry{"save_subscription_settings", &cmd_save_subscription_settings},
    Entry{"save_supplier", &cmd_save_supplier},
    Entry{"save_supplier_bill", &cmd_save_supplier_bill},
    Entry{"save_supplier_statement_pdf", &cmd_save_supplier_statement_pdf},
    Entry{"save_tax", &cmd_save_tax},
    Entry{"save_tax_filing", &cmd_save_tax_filing},
    Entry{"save_word_file", &cmd_save_word_file},
    Entry{"seed_default_accounts", &cmd_seed_default_accounts},
    Entry{"send_document_agreement", &cmd_send_document_agreement},
    Entry{"send_invoice_reminder", &cmd_send_invoice_reminder},
    Entry{"send_password_reset", &cmd_send_password_reset},
    Entry{"send_phone_code", &cmd_send_phone_code},
    Entry{"send_plan_agreement", &cmd_send_plan_agreement},
    Entry{"set_account_active", &cmd_set_account_active},
    Entry{"set_affiliate_status", &cmd_set_affiliate_status},
    Entry{"set_brand_image", &cmd_set_brand_image},
    Entry{"set_cash_on_delivery", &cmd_set_cash_on_delivery},
    Entry{"set_coupon_active", &cmd_set_coupon_active},
    Entry{"set_crm_event_done", &cmd_set_crm_event_done},
    Entry{"set_delivery_status", &cmd_set_delivery_status},
    Entry{"set_document_email", &cmd_set_document_email},
    Entry{"set_document_options", &cmd_set_document_options},
    Entry{"set_driver_fee", &cmd_set_driver_fee},
    Entry{"set_driver_terms", &cmd_set_driver_terms},
    Entry{"set_import_stage", &cmd_set_import_stage},
    Entry{"set_installment_fulfilment", &cmd_set_installment_fulfilment},
    Entry{"set_invoice_reminders", &cmd_set_invoice_reminders},
    Entry{"set_member_role", &cmd_set_member_role},
    Entry{"set_my_name", &cmd_set_my_name},
    Entry{"set_pay_plan", &cmd_set_pay_plan},
    Entry{"set_pin", &cmd_set_pin},
    Entry{"set_product_news", &cmd_set_product_news},
    Entry{"set_product_photo", &cmd_set_product_photo},
    Entry{"set_products_active", &cmd_set_products_active},
    Entry{"set_purchase_order_status", &cmd_set_purchase_order_status},
    Entry{"set_role_permission", &cmd_set_role_permission},
    Entry{"set_sale_customer", &cmd_set_sale_customer},
    Entry{"set_tax_filing_filed", &cmd_set_tax_filing_filed},
    Entry{"settings", &cmd_settings},
    Entry{"settle_installment_plan", &cmd_settle_installment_plan},
    Entry{"share_document_agreement", &cmd_share_document_agreement},
    Entry{"share_file", &cmd_share_file},
    Entry{"shipping_label_pdf", &cmd_shipping_label_pdf},
    Entry{"sign_in", &cmd_sign_in},
    Entry{"sign_in_with", &cmd_sign_in_with},
    Entry{"sign_ins", &cmd_sign_ins},
    Entry{"sign_out", &cmd_sign_out},
    Entry{"sign_up", &cmd_sign_up},
    Entry{"social", &cmd_social},
    Entry{"source_import", &cmd_source_import},
    Entry{"start_deal", &cmd_start_deal},
    Entry{"statement_pdf", &cmd_statement_pdf},
    Entry{"statements", &cmd_statements},
    Entry{"stock_adjustments", &cmd_stock_adjustments},
    Entry{"stock_movements_page", &cmd_stock_movements_page},
    Entry{"stock_reconciliation", &cmd_stock_reconciliation},
    Entry{"stop_recurring_invoice", &cmd_stop_recurring_invoice},
    Entry{"storefront", &cmd_storefront},
    Entry{"storefront_live", &cmd_storefront_live},
    Entry{"storefront_page", &cmd_storefront_page},
    Entry{"storefront_traffic", &cmd_storefront_traffic},
    Entry{"subscription", &cmd_subscription},
    Entry{"subscription_products", &cmd_subscription_products},
    Entry{"subscription_settings", &cmd_subscription_settings},
    Entry{"subscription_step", &cmd_subscription_step},
    Entry{"subscriptions", &cmd_subscriptions},
    Entry{"suggest_products", &cmd_suggest_products},
    Entry{"supplier", &cmd_supplier},
    Entry{"supplier_analytics", &cmd_supplier_analytics},
    Entry{"supplier_bill", &cmd_supplier_bill},
    Entry{"supplier_bills", &cmd_supplier_bills},
    Entry{"supplier_bills_page", &cmd_supplier_bills_page},
    Entry{"supplier_statement", &cmd_supplier_statement},
    Entry{"supplier_statement_pdf", &cmd_supplier_statement_pdf},
    Entry{"suppliers", &cmd_suppliers},
    Entry{"suppliers_page", &cmd_suppliers_page},
    Entry{"switch_business", &cmd_switch_business},
    Entry{"sync_now", &cmd_sync_now},
    Entry{"sync_status", &cmd_sync_status},
    Entry{"system_notify", &cmd_system_notify},
    Entry{"take_po_off_import", &cmd_take_po_off_import},
    Entry{"take_sale_payment", &cmd_take_sale_payment},
    Entry{"takings_by_channel", &cmd_takings_by_channel},
    Entry{"tax_filings", &cmd_tax_filings},
    Entry{"taxes", &cmd_taxes},
    Entry{"team", &cmd_team},
    Entry{"tender_options", &cmd_tender_options},
    Entry{"top_products", &cmd_top_products},
    Entry{"transaction", &cmd_transaction},
    Entry{"transactions", &cmd_transactions},
    Entry{"transactions_page", &cmd_transactions_page},
    Entry{"transfer_stock", &cmd_transfer_stock},
    Entry{"undo_bill_payment", &cmd_undo_bill_payment},
    Entry{"unlink_sign_in", &cmd_unlink_sign_in},
    Entry{"update_account", &cmd_update_account},
    Entry{"update_installment_plan", &cmd_update_installment_plan},
    Entry{"update_ready", &cmd_update_ready},
    Entry{"update_rfq", &cmd_update_rfq},
    Entry{"update_status", &cmd_update_status},
    Entry{"upload_bank_logo", &cmd_upload_bank_logo},
    Entry{"upload_digital_file", &cmd_upload_digital_file},
    Entry{"upload_product_file", &cmd_upload_product_file},
    Entry{"upload_signature", &cmd_upload_signature},
    Entry{"upload_store_image", &cmd_upload_store_image},
    Entry{"verify_phone_code", &cmd_verify_phone_code},
    Entry{"verify_sign_up", &cmd_verify_sign_up},
    Entry{"void_driver_entry", &cmd_void_driver_entry},
    Entry{"void_sale", &cmd_void_sale},
    Entry{"waiting_attachments", &cmd_waiting_attachments},
};
// command_handler finds names by binary search, which gives wrong answers on an unsorted list: a
// command could be present and still not be found. This check turns a misplaced row into a build
// error. The order is by byte value, where '_' (0x5F) comes before the small letters (from 0x61)
// and a prefix comes before the longer name: "customer", then "customer_activity", then
// "customers". A new "customer_notes" would go between "customer_lifetime" and
// "customer_open_bills". Two rows with the same name would pass, because neither is less than the
// other.
static_assert(std::is_sorted(kHandlers.begin(), kHandlers.end(),
                             [](const Entry& a, const Entry& b) { return a.name < b.name; }));

// A record reader as the dispatch runs it: the reader's message when the value does not fit.
template <auto Reader>
std::optional<std::string> check_with(const Json& value) {
  // Reader is a template argument, so every reader gets its own plain function with the
  // RecordCheck signature, which a constant table can hold without a capture or an allocation. The
  // reader is given the value and a default-built ReadContext and nothing else of the call: the
  // window label and the keys given twice do not reach it, so a rule that needs those cannot be
  // kept here. `read` lives only inside the if, and its message is put into the returned optional
  // before it goes away.
  if (auto read = Reader(value, ReadContext{}); !read) return read.error().message;
  // No message means the value fits. The caller must test whether the optional holds a string, not
  // whether the string has text, because a reader that fails with an empty message is still a
  // refusal. The record that was read is dropped here, since a RecordCheck can hand back nothing
  // but a message; a command that needs the record has to read it from its arguments again.
  return std::nullopt;
}

// A product row is an object; anything else is the caller's mistake, not a product without a name.
std::optional<std::string> check_product_row_object(const Json& value) {
  // This tests the JSON kind alone. An array, a string, a number or null is refused with the
  // message invalid_type makes from the value and the expected kind, "a map". It has the
  // RecordCheck signature itself because no reader is run, so it goes into the table without
  // check_with.
  if (!value.is_object()) return invalid_type(value, "a map").message;
  // An empty object {} gets through here, as does one with unknown or badly typed fields, because
  // nothing inside the row is looked at. Code that uses the row must not take a pass here to mean
  // that a given field is present.
  return std::nullopt;
}

// One row of the list that record_check searches. Command and key together identify a row, and
// neither is enough alone: the key "target" is read by deserialize_target for "attach_file" and by
// read_print_target for "print_test", and "input" stands for a different record in "commit_sale",
// "create_business" and "document_preview_pdf". Several rows may share one reader, as
// "print_report" and "save_report" do for "doc".
struct RecordEntry {
  // The command's name, spelt as in kHandlers. The compiler does not compare the two tables, so
  // renaming a command means changing both; a row left under the old name stays in place and no
  // longer matches. A command with more than one such record argument can have one row for each
  // key, since the search compares both fields.
  std::string_view command;
  // The name of the argument that holds the record, not a field inside the record. For
  // "save_product" the key is "row", and the check is given the value of that argument alone.
  std::string_view key;
  // A plain function pointer, filled in one of two ways. A reader that takes a value and a
  // ReadContext and returns a record or an error is wrapped as check_with<&reader>; this also
  // works for JsonRead<...>::read, which can be called like a free function. A function that
  // already takes the value and returns an optional message, such as check_invoiced_lines or
  // check_product_row_object, is stored directly. No row holds null, so a match in record_check
  // always gives something that can be called.
  RecordCheck check;
};

// The readers of record arguments that other arguments follow (a built command of that shape must
// be listed here: the command table test checks it).
constexpr std::array kRecordChecks{
    RecordEntry{"apply_supplier_invoice", "lines", &check_invoiced_lines},
    RecordEntry{"attach_file", "target", &check_with<&deserialize_target>},
    RecordEntry{"commit_sale", "input", &check_with<&read_sale_input>},
    RecordEntry{"create_business", "input", &check_with<&read_new_business>},
    RecordEntry{"detach_file", "target", &check_with<&deserialize_target>},
    RecordEntry{"document_preview_pdf", "input", &check_document_input},
    RecordEntry{"label_sheet_pdf", "items", &check_with<&JsonRead<std::vector<LabelRequest>>::read>},
    RecordEntry{"print_kot", "kot", &check_with<&read_kot>},
    RecordEntry{"print_label_sheet", "items", &check_with<&JsonRead<std::vector<LabelRequest>>::read>},
    RecordEntry{"print_report", "doc", &check_with<&print::read_report_document_value>},
    RecordEntry{"print_test", "target", &check_with<&read_print_target>},
    RecordEntry{"save_product", "row", &check_product_row_object},
    RecordEntry{"save_report", "doc", &check_with<&print::read_report_document_value>},
};

}  // namespace

// Finds the reader for one argument of one command by going through kRecordChecks from the top. It
// does not run the reader; the caller calls the returned function with the argument's value. Null
// means that no reader is listed for this pair, which says nothing about whether the value is
// good, so the result must be tested before it is called.
RecordCheck record_check(std::string_view name, std::string_view key) {
  // A plain scan, because the list is short. Unlike kHandlers, this list has no check on its
  // order, and none is needed: rows may be added anywhere. If this is ever changed to a binary
  // search, the list needs a sort check over command and key together, like the one on kHandlers.
  for (const auto& e : kRecordChecks) {
    // Both fields must match. For "create_business" and "input", the "commit_sale" row before it
    // has the same key but another command and is passed over; the next row matches on both and
    // its check_with<&read_new_business> is returned. The first match ends the search, so a second
    // row for the same pair would never be used.
    if (e.command == name && e.key == key) return e.check;
  }
  // Reached for a command with no row and also for a listed command asked about another key:
  // "save_product" with any key but "row" ends here. A misspelt command or key gives the same
  // null, with no error to tell the cases apart.
  return nullptr;
}

// Looks a command up by its exact name and returns its function without running it. With about
// five hundred rows the binary search needs around nine comparisons, so it is cheap enough to run
// for every call. The name is only read during the search and no view of it is kept, so the
// caller's string may go away afterwards. Null is the normal answer for a name without a row, and
// callers must test for it before calling.
CommandFn command_handler(std::string_view name) {
  // lower_bound gives the first row whose name is not less than the one asked for, which is not
  // yet a match. The comparison takes a row on the left and a bare name on the right, so no Entry
  // has to be built for the search. It must order names just as the static_assert on kHandlers
  // does; if one is changed, for example to ignore case, the other must change with it, or the
  // check would vouch for an order the search does not use.
  const auto it = std::lower_bound(kHandlers.begin(), kHandlers.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  // The end test must come first: a name that sorts after the last row, such as "zebra", gives
  // end(), which must not be read. The name test is needed because the search stops at the nearest
  // following row: "account" is not in the list and lands on "account_ledger", which would
  // otherwise run for the wrong name. An empty name lands on the first row and fails the same
  // test. The && is worked out before the ?:, so both tests guard it->fn.
  return it != kHandlers.end() && it->name == name ? it->fn : nullptr;
}

// Compares the command table with kHandlers in one direction. It lists table commands that have no
// function here; a row in kHandlers whose name the command table lacks is not reported. The list
// is worked out anew at every call, with one binary search for each table command, so a caller
// that needs it often should keep the result.
std::vector<std::string_view> unavailable_commands() {
  // The result holds views, not copies: each one points at the name text of the command table. The
  // vector belongs to the caller, but its elements are good only as long as that text is, so a
  // caller that needs the names for longer must copy them into strings.
  std::vector<std::string_view> out;
  // The walk follows the command table, so the result is in that table's order, which need not be
  // the alphabetical order of kHandlers. Sort the result before searching it or comparing it with
  // a sorted list.
  for (const auto& command : command_table()) {
    // This uses the same lookup that gives out a command's function, so the list cannot disagree
    // with it: a name appears here exactly when command_handler returns null for it.
    // "sales_summary" has a row, so it is skipped; a table command with no row is added, and drops
    // out of the list once its Entry is in place, with no second list to update. A name that stood
    // twice in the command table without code would be listed twice.
    if (!command_handler(command.name)) out.push_back(command.name);
  }
  // An empty vector means that every command in the table has a function. It says nothing about
  // what those functions do, only that the names are tied to code.
  return out;
}

}  // namespace pos
