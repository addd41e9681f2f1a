#pragma once
// Ids made from what a row is rather than drawn at random, for rows a business holds once by their
// natural key (one settings row per key, one delivery area per kind and name): two tills making
// the same row offline make it with one id, and the cloud, which merges an insert of an id it
// holds, keeps it once.
#include <string>
#include <string_view>

namespace pos {

// A UUID (version 8, from the SHA-256 of `key`): 36 lowercase hex characters with hyphens, the
// same for the same key on every computer.
std::string named_id(std::string_view key);

}  // namespace pos
