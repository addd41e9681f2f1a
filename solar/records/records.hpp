#pragma once
// The records of the solar suite and the kit they are built with. Every request, stored member,
// datasheet and result the suite exchanges is JSON; each record has one reader from a JSON value
// and, where the suite sends it out, a writer to a JSON value and one to compact JSON text.
//
// The kit (read this before adding a record):
//
// - Tables. A record is a `RecordReader<T>` table (core/json/record.hpp): one line per field in
//   declaration order, which is also the order of the array form and of compact text. `required`,
//   `optional` (null or missing gives none), `with_default` (missing gives the default; null is
//   read as the type and refused unless the type takes null), `alias` for a second spelling,
//   `required_in_array` for an optional field a short array may not leave off, and
//   `defaulted_as_whole(fallback)` for requests whose every field may be left out.
//     static const auto reader = RecordReader<Runs>("Runs")
//         .with_default("dcRunM", &Runs::dc_run_m, 0.0, lenient(read_lenient_number))
//         .keep_last_repeat();
//   The name given is the one failures carry ("struct Runs", "struct Runs with 2 elements").
// - Keys given twice. A key the text repeats keeps its last value in the stored project and its
//   members, the bill reading, the questionnaire and the result records: their tables say
//   `keep_last_repeat()`. The bill, tariff, net-metering form, yield and plan requests of the
//   bridge refuse a repeated key instead: leave it out there and pass the RepeatedKeys of
//   parse_json_doc in the ReadContext. A key and its alias together
//   are "duplicate field `key`" either way.
// - Failure texts are those of core/json/record.hpp, with no path: a fault deep inside a nested
//   record reaches the caller as the innermost message alone. Doubles inside messages are
//   written in full ("floating point `10000000000000000.0`"), never with an exponent.
// - Named choices: `EnumReader` (a text, or an object whose single key is the spelling with the
//   value null); the suite's own are in enums.hpp. Choices told apart by form alone:
//   `UntaggedReader` ("data did not match any variant of untagged enum {Name}"). Choices told by a
//   "kind" or "type" key: `TaggedReader`.
// - Lenient fields (lenient.hpp): numbers, counts and texts read loosely, never failing; wrap
//   them with `lenient(...)` in a table.
// - Tolerant members (tolerant.hpp): a stored project's members drop what cannot be read
//   (`read_or_none`, `read_tolerant_list`), so a damaged member never stops a project loading.
// - Requests of the solar bridge (request.hpp): `read_request(op, value, table)` words a failure
//   "Invalid {op} request: {error}".
// - Writers. To a JSON value: `ValueRecordWriter` (core/json/record_write.hpp), keys in byte
//   order, null for an absent value and for a number that is not finite, every key written. As
//   compact text: `CompactWriter` (compact_text.hpp), declaration order, the suite's own number
//   form (1e+16, 1.5e-6, 0.00001) and escapes.
// - Layout: one file per concern in this folder, each record with its readers (and writers)
//   beside it; the kit's general parts stay in core/json.
//
// The records so far: the stored project (solar_project.hpp) with its documents
// (project_documents.hpp), site (project_site.hpp) and design (project_design.hpp); the design's
// members: plan, battery and discount (design_plan.hpp), the designed system
// (designed_system.hpp), inverter blocks and tracker layouts (inverter_blocks.hpp), cable runs and
// the Ravelund link (cable_runs.hpp), the net-metering state (net_metering.hpp), the bill reading
// (bill_reading.hpp) with the household questionnaire (home_inputs.hpp), and the small member
// readers (member_readers.hpp); plan snapshots (plan_snap.hpp) and the panel of a string
// (system_panel_ref.hpp). The papers' inputs: the solar PV proposal (proposal_doc.hpp, with its
// sections and rows in proposal_sections.hpp and proposal_rows.hpp, namespace `proposal`), the sheet
// heading and supplier pictures (sheet_meta.hpp), drawing sheets, package files and proposal
// drawings (drawing_sheets.hpp), signature marks (marks.hpp) and the picture rule (pictures.hpp).
// The papers' requests: the proposal, drawings and supply agreement (paper_requests.hpp), the
// net-metering form and its prefill (utility_requests.hpp), and the project pack with its inverter
// blocks, panel facts and battery (project_pack.hpp).
// The bridge's calculation requests: design arrays, many designs and the
// proposal build (design_requests.hpp), bills and tariffs (tariff_requests.hpp), yield, sizing and
// plans (plan_inputs.hpp) with the site, on-site and tracker inputs (site_inputs.hpp). Their
// results as compact text: yield and saving (yield_records.hpp), string designs and candidate
// systems (design_outputs.hpp), bills, tariffs and sizing (bill_results.hpp), projects, packages
// and proposals (design_results.hpp), all on the shared member writers (result_members.hpp).
// The records as JSON values (value_members.hpp, the writers' kit): results (result_values.hpp),
// requests, bills and parts-list members (request_values.hpp), papers, blocks and materials
// (paper_values.hpp), the proposal (proposal_values.hpp) and the project with its design
// (design_values.hpp); their plain fields shared with the compact text in record_fields.hpp.
// The kinds of a document template's blocks and the counts read from a buffered block, a table
// cell's span and a tracker entry's counts, are print's (print/pdf/word_block_kinds.hpp), beside
// the word template that reads them.
#include "print/pdf/word_block_kinds.hpp"
#include "solar/records/bill_reading.hpp"
#include "solar/records/bill_results.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/cable_runs.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/design_outputs.hpp"
#include "solar/records/design_plan.hpp"
#include "solar/records/design_requests.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/design_values.hpp"
#include "solar/records/designed_system.hpp"
#include "solar/records/drawing_sheets.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/equipment_classes.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/form_fields.hpp"
#include "solar/records/home_inputs.hpp"
#include "solar/records/inverter_blocks.hpp"
#include "solar/records/lenient.hpp"
#include "solar/records/marks.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/member_readers.hpp"
#include "solar/records/net_metering.hpp"
#include "solar/records/packages.hpp"
#include "solar/records/paper_requests.hpp"
#include "solar/records/paper_values.hpp"
#include "solar/records/pictures.hpp"
#include "solar/records/plan_inputs.hpp"
#include "solar/records/plan_snap.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/project_documents.hpp"
#include "solar/records/project_figures.hpp"
#include "solar/records/project_pack.hpp"
#include "solar/records/project_site.hpp"
#include "solar/records/proposal_doc.hpp"
#include "solar/records/proposal_rows.hpp"
#include "solar/records/proposal_sections.hpp"
#include "solar/records/proposal_values.hpp"
#include "solar/records/quote_requests.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/record_fields.hpp"
#include "solar/records/record_lists.hpp"
#include "solar/records/request.hpp"
#include "solar/records/request_values.hpp"
#include "solar/records/resolved_rows.hpp"
#include "solar/records/result_members.hpp"
#include "solar/records/result_values.hpp"
#include "solar/records/sheet_meta.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/solar_project.hpp"
#include "solar/records/string_design.hpp"
#include "solar/records/system_panel_ref.hpp"
#include "solar/records/tariff_requests.hpp"
#include "solar/records/tolerant.hpp"
#include "solar/records/utility_requests.hpp"
#include "solar/records/value_members.hpp"
#include "solar/records/yield_records.hpp"
