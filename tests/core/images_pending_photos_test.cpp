// Products whose picked photo waits for its upload carry "image_pending" in what the commands
// answer, from the meta table, and nothing else about them changes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/images/pending_photos.hpp"
#include "core/store/meta.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

TEST_F(StoreTest, PendingPhotosMarkOnlyProductsWithAWaitingPhoto) {
  ASSERT_TRUE(meta_set(conn(), "pending_photo:p1", "a.jpg").has_value());
  ASSERT_TRUE(meta_set(conn(), "pending_photo:7", "number.jpg").has_value());
  ASSERT_TRUE(meta_set(conn(), "pending_photo:p3", "new.jpg").has_value());
  struct Case {
    std::string row, expected;
  };
  const std::vector<Case> cases = {
      {R"({"id":"p1","name":"Tea","image":"https://x/1.jpg"})",
       R"({"id":"p1","name":"Tea","image":"https://x/1.jpg","image_pending":"a.jpg"})"},
      {R"({"id":"p2","name":"Jam"})", R"({"id":"p2","name":"Jam"})"},
      {R"({"id":7,"name":"Number id"})", R"({"id":7,"name":"Number id"})"},
      {R"({"name":"No id"})", R"({"name":"No id"})"},
      {R"({"id":"p3","image_pending":"old.jpg"})", R"({"id":"p3","image_pending":"new.jpg"})"},
      {R"("not a row")", R"("not a row")"},
  };
  std::vector<Json> rows;
  for (const auto& c : cases) rows.push_back(Json::parse(c.row));
  mark_pending_photos(conn(), rows);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(rows[i], Json::parse(cases[i].expected)) << cases[i].row;
  EXPECT_EQ(pending_photo_key("p1"), "pending_photo:p1");

  // A failing meta read leaves the row as it was.
  ASSERT_TRUE(conn().execute_batch("ALTER TABLE meta RENAME TO meta_gone").has_value());
  const Json row = Json::parse(R"({"id":"p1","name":"Tea"})");
  EXPECT_EQ(add_pending_photo(conn(), row), row);
}

}  // namespace
}  // namespace pos::test
