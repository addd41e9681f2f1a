#pragma once
// The sales pipeline's cloud rows as the CRM commands read and write them: the column lists, the
// stored-procedure move of a deal, event rows, document kinds, the figures over deal rows and the
// recording files. Everything here works on rows in hand except `move_card`.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// Every column of a deal the program reads whole, in the order the board and the overview show.
inline constexpr std::string_view kCardColumns =
    "id,pipeline_id,stage_id,reference,origin,title,customer_id,customer_name,contact_phone,contact_email,value,"
    "currency,status,priority,owner_id,due_at,stage_entered_at,closed_at,lost_reason,tags,position,notes,items,"
    "created_by,created_at,updated_at";
// An event with its deal and customer embedded, for the overview's lists.
inline constexpr std::string_view kEventSelect = "*,cloud_pipeline_cards(id,title,reference),cloud_customers(id,name)";
// The private-files folder of event recordings.
inline constexpr std::string_view kRecordingsFolder = "pipeline-recordings";

// Puts a deal into a stage through "pipeline_move_card"; a position of none goes as null.
CloudResult<void> move_card(const CloudClient& client, std::string_view token, std::string_view card_id,
                            std::string_view stage_id, std::optional<std::int64_t> position);

// A deal's or a link's value as a number: a JSON number itself; a text only when it is wholly a
// decimal number (inf and nan included); 0 for anything else or no value.
double value_as_number(const Json* value);

// "quote" for exactly "quote"; every other text stands for an invoice.
std::string_view document_kind(std::string_view doc_type);

// An event the deal writers add: business, deal, kind, metadata and who wrote it (null: unknown).
Json new_crm_event_row(std::string_view business_id, std::string_view card_id, const std::optional<std::string>& user_id,
                       std::string_view kind, Json metadata);

// The distinct texts of `key` over the object rows, in byte order.
std::vector<std::string> distinct_values(std::span<const Json> rows, std::string_view key);
// The first object row whose "id" is the text `id`; null when none or `id` is none.
const Json* row_with_id(std::span<const Json> rows, std::optional<std::string_view> id);
// Sets "stage_name", "stage_kind" and "pipeline_name" on each object row from the stage and
// pipeline rows named by its "stage_id" and "pipeline_id" (null where none is found).
void put_stage_names(std::vector<Json>& deals, std::span<const Json> stages, std::span<const Json> pipelines);

// The pipeline rows of the list, each with its "stages" (the stage rows whose "pipeline_id"
// equals the pipeline's id as JSON), "open_count" and "open_value" over `open_deals` (null when
// the sum is not finite). Rows that are not objects stay as they are.
std::vector<Json> pipeline_list_rows(std::vector<Json> pipelines, std::span<const Json> stages,
                                     std::span<const Json> open_deals);

// The deal figures of the overview.
struct DealFigures {
  std::int64_t open_count = 0;
  double open_value = 0;
  std::int64_t won_count = 0;
  double won_value = 0;
  std::int64_t lost_count = 0;
};
// Open deals counted whole, their object rows' values summed; closed deals counted by an exact
// "won" or "lost" status, the won values summed.
DealFigures deal_figures(std::span<const Json> open_deals, std::span<const Json> closed_deals);

// The bytes of a recording sent as base64, after any prefix up to the first ","; none unless the
// rest is padded standard base64 without white space.
std::optional<std::string> media_bytes(std::string_view base64);
// "{business}/{owner}/{file}.{extension}" with the extension's leading dots dropped; none when the
// owner or the extension holds "/", "\" or a control character, or is "." or "..", so a page can
// never place a recording outside its owner's folder.
std::optional<std::string> recording_path(std::string_view business_id, std::string_view owner_id,
                                          std::string_view file_id, std::string_view extension);
// Whether a recording path the page sends lies in the open business's folder: its first segment
// (after leading "/") is the business, and no segment is empty, "." or "..".
bool recording_of_business(std::string_view path, std::string_view business_id);

}  // namespace pos
