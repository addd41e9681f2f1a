/*
 * Keeps one text in a credential store as a head entry and, when it is long, numbered chunk
 * entries beside it. The head is either the text itself or the number of chunks, so saving,
 * loading and forgetting each read it first to learn which other entries exist. Nothing is
 * remembered here between calls.
 */
#include "cloud/credentials/saved_session.hpp"

#include <vector>

#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kCredentialsLog = "pos_cloud::credentials";
constexpr std::size_t kChunkChars = 1000;

std::string chunk_user(std::size_t i) { return "session." + std::to_string(i); }

// Chunks of at most 1000 characters (Unicode scalar values, never split).
std::vector<std::string> split_chars(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto chunk = leading_chars(text, kChunkChars);
    out.emplace_back(chunk);
    text.remove_prefix(chunk.size());
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that do not continue a UTF-8 character (10xxxxxx), so "é", two bytes long,
  // adds 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// A plain head, a missing one and a failed read all give 0, and the callers then remove no old
// chunks.
std::size_t old_chunk_count(CredentialStore& store) {
  auto head = store.read("session");
  if (!head || !*head) return 0;
  return chunk_count(**head).value_or(0);
}

}  // namespace

std::optional<std::size_t> chunk_count(std::string_view head) {
  if (!head.starts_with("chunks:")) return std::nullopt;
  auto rest = trim_ws(head.substr(7));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // At most 18 digits keep n below 10^18, so the sum cannot overflow a 64-bit size_t.
  if (rest.empty() || rest.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

bool keep_session(CredentialStore& store, std::string_view json) {
  const std::size_t old = old_chunk_count(store);
  std::size_t keep_chunks = 0;
  if (char_count(json) > kChunkChars) {
    const auto chunks = split_chars(json);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (auto w = store.write(chunk_user(i + 1), chunks[i]); !w) {
        log_warn(kCredentialsLog, "could not keep the session: {}", w.error());
        return false;
      }
    }
    if (auto w = store.write("session", "chunks:" + std::to_string(chunks.size())); !w) {
      log_warn(kCredentialsLog, "could not keep the session: {}", w.error());
      return false;
    }
    keep_chunks = chunks.size();
  } else if (auto w = store.write("session", json); !w) {
    log_warn(kCredentialsLog, "could not keep the session: {}", w.error());
    return false;
  }
  // With 5 old chunks and 3 new ones this removes session.4 and session.5; a text that fits the
  // head removes all 5.
  for (std::size_t i = keep_chunks + 1; i <= old; ++i) (void)store.remove(chunk_user(i));
  return true;
}

std::optional<std::string> load_kept_session(CredentialStore& store) {
  auto head = store.read("session");
  if (!head || !*head) return std::nullopt;
  auto n = chunk_count(**head);
  if (!n) return std::move(**head);
  std::string joined;
  for (std::size_t i = 1; i <= *n; ++i) {
    auto chunk = store.read(chunk_user(i));
    // One missing chunk gives up the whole text, since joining the rest would yield a cut session.
    if (!chunk || !*chunk) return std::nullopt;
    joined += **chunk;
  }
  return joined;
}

void forget_kept_session(CredentialStore& store) {
  // Read before the head is removed, because only the head tells how many chunks there are.
  const std::size_t n = old_chunk_count(store);
  (void)store.remove("session");
  for (std::size_t i = 1; i <= n; ++i) (void)store.remove(chunk_user(i));
}

}  // namespace pos
