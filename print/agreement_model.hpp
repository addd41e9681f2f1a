#pragma once
// What the agreement builders fill and take. The model itself is the renderer's record
// (`AgreementPaper`, print/pdf/agreement.hpp); the names below are how the builders speak of it.
#include <cstdint>
#include <nlohmann/json.hpp>  // SignedParty holds JSON values
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "print/pdf/agreement.hpp"

namespace pos::print {

using AgreementDocument = AgreementPaper;
using AgreementSection = TermsPart;
using DvClauseGroup = DvTermsPart;
using SignatureBlock = AgreementSigner;
using AgreementTable = ReportTable;
using TableCell = ReportCell;
using SignatoryIdentification = SignerIdentity;

// A party's signature as a block shows it.
struct SignedBy {
  std::string name;
  std::string signed_at_text;  // already formatted
  std::vector<std::string> audit_lines;
  std::optional<std::string> signature;  // the encoded picture
};

// Signatures collected for an agreement: (party index, signature), in any order.
using PartySignatures = std::vector<std::pair<std::int64_t, SignedBy>>;

// One stored signature as the supply agreement takes it, pictures already fetched.
struct SignedParty {
  std::int64_t party_index = -1;  // customers 0, 1, ...; witnesses 100 + position; -1 unusable
  std::string party_name;
  std::string signed_at;  // RFC 3339 as stored
  std::optional<std::string> ip;
  std::optional<std::string> signature;
  std::optional<std::string> id_front;
  std::optional<std::string> id_back;
  Json device;
  Json geo;
};

// The business's own pictures on a supply agreement.
struct SupplierMarks {
  std::optional<std::string> stamp;
  std::optional<std::string> signature;
  std::optional<std::string> id_front;
  std::optional<std::string> id_back;
};

}  // namespace pos::print
