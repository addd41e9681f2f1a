#pragma once
// The suite's project commands, all against the cloud: projects created, changed, duplicated,
// listed, read and deleted; documents linked and attached; a project's standing quotation and
// customer; the documents a project can start from; its private files; and the suite's catalogue.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_create_solar_project(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_update_solar_project(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_duplicate_solar_project(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_projects(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_link_solar_document(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_solar_refs(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_solar_projects(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_project(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_solar_project(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_attach_solar_document(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_detach_solar_document(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_attached_quotation(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_project_customer(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_source_documents(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The suite's calculations on their request alone, and the open business's facts for previews.
CommandResult cmd_solar_compute(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_business_meta(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
// What the suite's own web app needs to call the cloud: address, key, a fresh token, business, maps.
CommandResult cmd_solar_session(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The suite's papers drawn from the page's request completed with the business's own data: as
// base64, saved where the user picks, or printed.
CommandResult cmd_solar_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_solar_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_solar_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
// A project's supply agreement: its signing state, the signed copy's address, its code.
CommandResult cmd_solar_agreement_signing(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_signed_copy_url(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_issue_verification_code(AppHandle& handle, const std::shared_ptr<App>& app,
                                                const CommandArgs& args);
// A project's supply agreement shared for signing (whole or per witness), started over after a
// change, reset, and e-mailed; drawn by the suite from the page's request.
CommandResult cmd_solar_share_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_amend_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_reset_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_send_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The assistant: help with a drawing and the reading of a bill's picture from the maker's web app,
// a project's reading from a server function; designs shared from Ravelund and their drawings.
CommandResult cmd_solar_drawing_assist(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_read_bill_image(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_describe_project(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_import_ravelund(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_ravelund_drawing(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_upload_solar_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_file_url(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_file_base64(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_solar_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_solar_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The catalogue: materials, packages and their quote lines, document parts, product costs and
// links, the importable products, the suite's settings and BOM defaults, and the engineers.
CommandResult cmd_solar_materials(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_solar_material(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_solar_material(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_document_components(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_product_costs(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_packages(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_importable_products(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_linked_products(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_package_quote_lines(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_suite_settings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_solar_suite_settings(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_bom_defaults(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_solar_bom_defaults(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_solar_engineers(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_solar_engineer(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_solar_engineer(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
