#pragma once
// The records the sales pipeline's commands take from the front end: a pipeline with its stages,
// a deal's changes, a deal started from a document, and an event to log.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/small_records.hpp"
#include "core/json/record.hpp"

namespace pos {

struct PipelineIn {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> accent;
  std::vector<StageIn> stages;  // absent: none; null refused
  static const RecordReader<PipelineIn>& json_reader();
};

struct DealIn {
  std::optional<std::string> id;
  std::optional<std::string> pipeline_id;
  std::optional<std::string> stage_id;
  std::optional<std::string> currency;
  Json fields = Json::object();  // an object; absent gives {}
  static const RecordReader<DealIn>& json_reader();
};

struct NewDeal {
  std::string pipeline_id;
  std::string stage_id;
  std::string title;
  std::string doc_type;
  std::string doc_id;
  std::string label;
  std::optional<std::string> customer_id;
  std::optional<std::string> customer_name;
  std::optional<double> value;
  std::optional<std::string> currency;
  static const RecordReader<NewDeal>& json_reader();
};

struct NewEvent {
  std::optional<std::string> customer_id;
  std::optional<std::string> card_id;
  std::string kind;
  std::optional<std::string> body;
  std::optional<std::string> occurred_at;
  std::optional<std::string> due_at;
  std::optional<MediaIn> media;
  static const RecordReader<NewEvent>& json_reader();
};

}  // namespace pos
