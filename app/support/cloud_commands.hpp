#pragma once
// The commands that call the cloud directly (not through the outbox), each with what it does
// there: whether it creates or changes rows, whether it reads a list of rows. The one list that
// the command frames and the checks over every such command take it from.
#include <algorithm>
#include <span>
#include <string_view>

namespace pos {

struct CloudCommand {
  std::string_view name;
  bool writes = false;  // creates, changes or removes rows in the cloud
  bool lists = false;   // reads rows that can run past one answer's page
};

inline constexpr CloudCommand kCloudCommands[] = {
    // Imports, stock, marketing, pay links, the pipeline, purchasing papers, requests for quotes,
    // sales, solar projects, storage, the web shop and storefront, subscriptions, the team and
    // WhatsApp.
    {"save_coupon", true, false},
    {"set_coupon_active", true, false},
    {"delete_coupon", true, false},
    {"save_marketing_setting", true, false},
    {"save_affiliate", true, false},
    {"set_affiliate_status", true, false},
    {"approve_affiliate_commissions", true, false},
    {"record_affiliate_payout", true, false},
    {"reopen_order", true, false},
    {"save_solar_bom_defaults", true, false},
    {"save_solar_suite_settings", true, false},
    {"create_solar_project", true, false},
    {"update_solar_project", true, false},
    {"duplicate_solar_project", true, false},
    {"delete_solar_project", true, false},
    {"attach_solar_document", true, false},
    {"link_solar_document", true, false},
    {"detach_solar_document", true, false},
    {"save_storefront", true, false},
    {"purge_storefront", true, false},
    {"create_subscription", true, false},
    {"save_subscription_settings", true, false},
    {"update_rfq", true, false},
    {"make_access_key", true, false},
    {"delete_access_key", true, false},
    {"set_role_permission", true, false},
    {"set_member_role", true, false},
    {"remove_member", true, false},
    {"create_payment_link", true, false},
    {"create_pay_link", true, false},
    {"set_payment_link_active", true, false},
    {"delete_payment_link", true, false},
    {"review_link_payment", true, false},
    {"review_slip", true, false},
    {"whatsapp_send", true, false},
    {"whatsapp_send_template", true, false},
    {"whatsapp_send_file", true, false},
    {"whatsapp_create_template", true, false},
    {"whatsapp_delete_template", true, false},
    {"whatsapp_sync_templates", true, false},
    {"whatsapp_read", true, false},
    {"whatsapp_set_cap", true, false},
    {"whatsapp_register", true, false},
    {"whatsapp_disconnect", true, false},
    {"save_pipeline", true, false},
    {"archive_pipeline", true, false},
    {"delete_pipeline", true, false},
    {"save_pipeline_stage", true, false},
    {"order_pipeline_stages", true, false},
    {"delete_pipeline_stage", true, true},
    {"save_deal", true, false},
    {"move_deal", true, false},
    {"delete_deal", true, false},
    {"put_po_on_import", true, false},
    {"new_import", true, false},
    {"save_import", true, false},
    {"set_import_stage", true, false},
    {"delete_import", true, true},
    {"save_import_cost", true, false},
    {"delete_import_cost", true, false},
    {"put_orders_on_import", true, false},
    {"source_import", true, false},
    // The web shop's order steps (their rows go through the outbox; the delivery number is asked
    // here), sales edits and subscription changes.
    {"order_action", true, false},
    {"edit_sale", true, false},
    {"change_subscription_plan", true, false},
    {"subscription_step", true, false},
    // Purchasing papers and shipments, clearing unused stored files, the shop's own domain, its
    // pages and pictures, and the files of products.
    {"remove_po_paper", true, false},
    {"save_po_shipment", true, false},
    {"delete_po_shipment", true, false},
    {"take_po_off_import", true, false},
    {"clear_unused_files", true, false},
    {"check_store_domain", true, false},
    {"remove_store_domain", true, false},
    {"storefront_page", true, false},
    {"upload_store_image", true, false},
    {"upload_product_file", true, false},
    // Instalment plans: payments, settlements, refunds, steps, parties.
    {"cancel_plan_info_request", true, false},
    {"create_installment_plan", true, false},
    {"create_plan_info_request", true, false},
    {"installment_plan_step", true, false},
    {"log_installment_reminder", true, false},
    {"record_installment_payment", true, false},
    {"refund_installment_plan", true, false},
    {"save_installment_settings", true, false},
    {"settle_installment_plan", true, false},
    {"save_plan_borrower", true, false},
    {"save_plan_guarantor", true, false},
    {"remove_plan_guarantor", true, false},
    // Restaurant: one stored procedure each.
    {"resto_check", false, false},
    {"resto_close_check", true, false},
    {"resto_floor", false, false},
    {"resto_kitchen", false, false},
    {"resto_menu_items", false, false},
    {"resto_menu_setup", false, false},
    {"resto_merge_checks", true, false},
    {"resto_move_check", true, false},
    {"resto_open_check", true, false},
    {"resto_qr_codes", false, false},
    {"resto_requests", false, false},
    {"resto_rotate_code", true, false},
    {"resto_save_check", true, false},
    {"resto_save_floor", true, false},
    {"resto_save_menu_setup", true, false},
    {"resto_set_dietary", true, false},
    {"resto_set_request", true, false},
    {"resto_set_sold_out", true, false},
    {"resto_set_ticket", true, false},
    {"resto_tick_item", true, false},
    // Solar suite: the catalogue of materials and the register of engineers.
    {"save_solar_material", true, false},
    {"remove_solar_material", true, false},
    {"save_solar_engineer", true, false},
    {"delete_solar_engineer", true, false},
    // Uploads: the brand pictures, signatures, bank logos, purchase papers and product files.
    {"set_brand_image", true, false},
    {"upload_signature", true, false},
    {"upload_bank_logo", true, false},
    {"attach_po_paper", true, false},
    {"upload_digital_file", true, false},
    // Account, CRM, delivery, digital goods, documents, fulfilment, help desk, connections and the
    // shared accounting commands.
    {"set_my_name", true, false},
    {"set_product_news", true, false},
    {"log_crm_event", true, false},
    {"set_crm_event_done", true, false},
    {"delete_crm_event", true, false},
    {"attach_deal_document", true, false},
    {"detach_deal_document", true, false},
    {"start_deal", true, false},
    {"add_driver_entry", true, false},
    {"void_driver_entry", true, false},
    {"set_driver_terms", true, false},
    {"set_driver_fee", true, false},
    {"set_pay_plan", true, false},
    {"remove_pay_plan", true, false},
    {"add_digital_codes", true, false},
    {"remove_digital_code", true, false},
    {"mark_digital_delivered", true, false},
    {"return_invoice_items", true, false},
    {"release_overdue_reservations", true, false},
    {"rfq_started", true, false},
    {"rfq_quoted", true, false},
    {"seed_default_accounts", true, false},
    {"post_unbooked_sales", true, false},
    {"save_fulfilment_flow", true, false},
    {"save_fulfilment_step", true, false},
    {"start_fulfilment", true, false},
    {"archive_fulfilment_flow", true, false},
    {"delete_fulfilment_step", true, false},
    {"order_fulfilment_steps", true, false},
    {"save_fulfilment_trigger", true, false},
    {"set_fulfilment_step", true, false},
    {"save_fulfilment_note", true, false},
    {"set_fulfilment_run_cancelled", true, false},
    {"start_support_chat", true, false},
    {"support_chat_say", true, false},
    {"end_support_chat", true, false},
    {"open_support_ticket", true, false},
    {"reply_support_ticket", true, false},
    {"create_api_key", true, false},
    {"revoke_api_key", true, false},
    {"delete_api_key", true, false},
    {"add_alert_contact", true, false},
    {"remove_alert_contact", true, false},
    {"save_alert_preference", true, false},
    {"save_notification_flag", true, false},
    {"save_order_expiry", true, false},
    {"save_integration", true, false},
    {"save_card_gateway", true, false},
    {"save_ai_assistant", true, false},
    {"remove_ai_assistant", true, false},
    {"forget_ai_assistant", true, false},
    {"revoke_ai_key", true, false},
    {"clear_brand_image", true, false},
    {"unlink_sign_in", true, false},
    // Agreements, the solar suite's agreements, files, sessions and verification codes, and API keys.
    {"save_document_agreement", true, false},
    {"share_document_agreement", true, false},
    {"amend_document_agreement", true, false},
    {"reset_document_agreement", true, false},
    {"solar_share_agreement", true, false},
    {"solar_amend_agreement", true, false},
    {"solar_reset_agreement", true, false},
    {"upload_solar_file", true, false},
    {"delete_solar_file", true, false},
    // E-mails, texted and issued codes, and the account's password and deletion: work the cloud
    // keeps no row of that a retry could find by an id made here.
    {"send_document_agreement", true, false},
    {"solar_send_agreement", true, false},
    {"solar_issue_verification_code", true, false},
    {"send_phone_code", true, false},
    {"change_password", true, false},
    {"create_ai_key", true, false},
    {"delete_my_account", true, false},
};

constexpr const CloudCommand* find_cloud_command(std::string_view name) {
  const auto it = std::ranges::find(kCloudCommands, name, &CloudCommand::name);
  return it == std::end(kCloudCommands) ? nullptr : &*it;
}

// Whether the command `name` creates or changes rows in the cloud.
constexpr bool writes_to_cloud(std::string_view name) {
  const CloudCommand* c = find_cloud_command(name);
  return c && c->writes;
}

}  // namespace pos
