/*
 * Describes how the JSON sent by the page becomes the typed inputs of pipelines, deals and events.
 * Each reader pairs a JSON name with a struct member and says whether it is required, optional or
 * has a default. It is built once, on the first call, and the same object is returned by reference
 * from then on.
 */
#include "app/crm/crm_records.hpp"

namespace pos {
namespace {

// Checks only that the value is an object and passes it on unchanged; the names and types inside
// are not examined here, so code using the fields must do that itself.
std::expected<Json, JsonError> read_fields_object(const Json& value, const ReadContext&) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  return value;
}

}  // namespace

// A missing "stages" reads as empty rather than failing, so code using it cannot tell "not sent"
// from "none".
const RecordReader<PipelineIn>& PipelineIn::json_reader() {
  static const auto reader = RecordReader<PipelineIn>("PipelineIn")
                                 .optional("id", &PipelineIn::id)
                                 .required("name", &PipelineIn::name)
                                 .optional("description", &PipelineIn::description)
                                 .optional("accent", &PipelineIn::accent)
                                 .with_default("stages", &PipelineIn::stages, {});
  return reader;
}

// Every field may be left out; "fields" then becomes an empty object.
const RecordReader<DealIn>& DealIn::json_reader() {
  static const auto reader = RecordReader<DealIn>("DealIn")
                                 .optional("id", &DealIn::id)
                                 .optional("pipelineId", &DealIn::pipeline_id)
                                 .optional("stageId", &DealIn::stage_id)
                                 .optional("currency", &DealIn::currency)
                                 .with_default("fields", &DealIn::fields, Json::object(), &read_fields_object);
  return reader;
}

// Unlike DealIn, this needs the pipeline, the stage and the document up front, while the customer,
// value and currency may be absent.
const RecordReader<NewDeal>& NewDeal::json_reader() {
  static const auto reader = RecordReader<NewDeal>("NewDeal")
                                 .required("pipelineId", &NewDeal::pipeline_id)
                                 .required("stageId", &NewDeal::stage_id)
                                 .required("title", &NewDeal::title)
                                 .required("docType", &NewDeal::doc_type)
                                 .required("docId", &NewDeal::doc_id)
                                 .required("label", &NewDeal::label)
                                 .optional("customerId", &NewDeal::customer_id)
                                 .optional("customerName", &NewDeal::customer_name)
                                 .optional("value", &NewDeal::value)
                                 .optional("currency", &NewDeal::currency);
  return reader;
}

// Only "kind" is required here. The rule that a customer or a deal must be named spans two fields
// and is kept by cmd_log_crm_event.
const RecordReader<NewEvent>& NewEvent::json_reader() {
  static const auto reader = RecordReader<NewEvent>("NewEvent")
                                 .optional("customerId", &NewEvent::customer_id)
                                 .optional("cardId", &NewEvent::card_id)
                                 .required("kind", &NewEvent::kind)
                                 .optional("body", &NewEvent::body)
                                 .optional("occurredAt", &NewEvent::occurred_at)
                                 .optional("dueAt", &NewEvent::due_at)
                                 .optional("media", &NewEvent::media);
  return reader;
}

}  // namespace pos
