#pragma once
// The saved sign-in session in the credential store: the entry "session" holds the JSON text, or
// "chunks:<n>" with the text split into "session.1" ... "session.<n>" of 1000 characters each.
// These names are those every earlier build saved under, so a saved session is read after an
// upgrade; they do not follow the source file names.
#include <optional>
#include <string>
#include <string_view>

#include "cloud/credentials/credential_store.hpp"

namespace pos {

// Keeps `json`; false when the store refused it. Chunks are written before the head, and left-over
// chunks deleted after it, so a failure part way leaves the earlier value readable. Failures are
// logged.
bool keep_session(CredentialStore& store, std::string_view json);
// The kept text joined from its chunks; no value when absent or any chunk is unreadable.
std::optional<std::string> load_kept_session(CredentialStore& store);
// Removes the head and every chunk; failures are ignored.
void forget_kept_session(CredentialStore& store);

// The chunk count of a head "chunks:<n>" (white space around n allowed, a leading "+" accepted).
std::optional<std::size_t> chunk_count(std::string_view head);

}  // namespace pos
