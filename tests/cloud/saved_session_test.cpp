/*
 * Checks how a session's text is kept in a credential store, by looking straight at the entries of
 * an in-memory one. Up to 1,000 characters stay whole under "session"; a longer text goes into
 * session.1, session.2 and so on, and "session" then holds the number of chunks. Loading follows
 * that head to join the chunks, and forgetting removes them all.
 */
#include <gtest/gtest.h>

#include "cloud/credentials/saved_session.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace pos::test {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(CredentialKept, SplitsAboveThousandCharacters) {
  MemoryCredentialStore store;
  const std::string exact(1000, 'a');
  keep_session(store, exact);
  EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"session", exact}}));

  const std::string longer = std::string(1000, 'b') + "c";
  keep_session(store, longer);
  EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{
                                 {"session", "chunks:2"}, {"session.1", std::string(1000, 'b')}, {"session.2", "c"}}));
  EXPECT_EQ(load_kept_session(store), longer);

  // Back to a short value: the head is rewritten and the old chunks go.
  keep_session(store, exact);
  EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"session", exact}}));
}

TEST(CredentialKept, ShrinkingFromThreeChunksToTwoDeletesTheThird) {
  MemoryCredentialStore store;
  keep_session(store, std::string(2500, 'x'));
  // 2,500 characters make chunks of 1,000, 1,000 and 500, plus the head. The next value needs only
  // two chunks, so a third left behind would be stale session text.
  ASSERT_EQ(store.entries().size(), 4u);
  const std::string two = std::string(1500, 'y');
  keep_session(store, two);
  auto e = store.entries();
  EXPECT_EQ(e["session"], "chunks:2");
  EXPECT_EQ(e["session.2"], std::string(500, 'y'));
  EXPECT_FALSE(e.contains("session.3"));
  EXPECT_EQ(load_kept_session(store), two);
}

TEST(CredentialKept, NeverSplitsACharacter) {
  MemoryCredentialStore store;
  // 999 ASCII then three-byte characters: the first chunk ends after one whole "€".
  const std::string text = std::string(999, 'a') + repeat("\xE2\x82\xAC", 1200);
  keep_session(store, text);
  auto e = store.entries();
  // Characters are counted, not bytes: 999 + 1,200 = 2,199, split into 1,000, 1,000 and 199.
  EXPECT_EQ(e["session"], "chunks:3");
  EXPECT_EQ(e["session.1"], std::string(999, 'a') + "\xE2\x82\xAC");
  EXPECT_EQ(e["session.2"], repeat("\xE2\x82\xAC", 1000));
  EXPECT_EQ(e["session.3"], repeat("\xE2\x82\xAC", 199));
  EXPECT_EQ(load_kept_session(store), text);
}

TEST(CredentialKept, UnreadableOrIncompleteKeptValues) {
  MemoryCredentialStore store;
  store.set("session", "chunks:2");
  store.set("session.1", "abc");
  // The head promises two chunks and one is there, so nothing is loaded rather than half a
  // session.
  EXPECT_EQ(load_kept_session(store), std::nullopt);
  store.set("session.2", "def");
  EXPECT_EQ(load_kept_session(store), "abcdef");

  // Spaces and a plus sign around the number are tolerated; without a number the text is not a
  // chunk head.
  const std::pair<const char*, std::optional<std::size_t>> heads[] = {
      {"chunks: 3 ", 3}, {"chunks:+2", 2}, {"chunks:0", 0}, {"chunks:x", std::nullopt}, {"{\"a\":1}", std::nullopt},
      {"chunks:", std::nullopt}};
  for (auto [head, n] : heads) EXPECT_EQ(chunk_count(head), n) << head;
  store.set("session", "chunks:0");
  EXPECT_EQ(load_kept_session(store), "");
}

TEST(CredentialKept, FailedChunkWriteLeavesEarlierValueAndWarns) {
  MemoryCredentialStore store;
  keep_session(store, "short");
  // The first chunk can be written and the second cannot. The old head must therefore stay until
  // every chunk is stored, or "short" would be lost.
  store.refuse_writes_of("session.2");
  LogCapture log;
  keep_session(store, std::string(1500, 'z'));
  EXPECT_EQ(load_kept_session(store), "short");
  EXPECT_TRUE(log.contains("could not keep the session: the store refused session.2"));
}

TEST(CredentialKept, ForgetRemovesHeadAndChunks) {
  MemoryCredentialStore store;
  keep_session(store, std::string(2100, 'q'));
  store.set("other", "kept");
  forget_kept_session(store);
  EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"other", "kept"}}));
}

TEST(CredentialKept, LongSessionSurvivesRestart) {
  auto kept = std::make_shared<MemoryCredentialStore>();
  // The long note pushes the session past 1,000 characters, so it has to be split.
  Json user = {{"id", "u-1"}, {"email", "a@b.test"}, {"app_metadata", {{"note", std::string(1500, 'n')}}}};
  {
    auto c = test_client("http://127.0.0.1:9", kept);
    // The first client is gone when this block ends, so the second can get the session only from
    // the shared store.
    set_session(*c, Tokens{"acc", "ref", 99, user});
  }
  ASSERT_EQ(kept->entries().at("session"), "chunks:2");
  auto restarted = test_client("http://127.0.0.1:9", kept);
  auto t = current_tokens(*restarted);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->user, user);
  EXPECT_EQ(session_user_email(*t), "a@b.test");
}

}  // namespace
}  // namespace pos::test
