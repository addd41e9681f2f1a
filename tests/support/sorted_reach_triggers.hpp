#pragma once
// Triggers of the forms before today's sorted rows' reach, remade in a test's store: the statement
// that moves the reach's changes in each of `triggers` put as `moved` ("" for the form that moved
// no reach; an UPDATE of every write's for the form after it).
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/store/store.hpp"

namespace pos::test {

inline void remake_triggers_moving_reach_as(Connection& c, std::string_view reach_table,
                                            std::initializer_list<std::string_view> triggers, std::string_view moved) {
  const std::string head = fmt::format("UPDATE \"{}\" SET changes = changes + 1", reach_table);
  for (const std::string_view name : triggers) {
    auto texts = c.query_texts("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                               {std::string(name)});
    ASSERT_TRUE(texts.has_value()) << texts.error().text;
    ASSERT_EQ(texts->size(), 1u) << name;
    std::string sql = texts->front();
    const auto at = sql.find(head);
    ASSERT_NE(at, std::string::npos) << sql;
    const auto end = sql.find(';', at);
    ASSERT_NE(end, std::string::npos) << sql;
    sql.replace(at, end + 1 - at, moved);
    if (moved.empty()) ASSERT_EQ(sql.find(reach_table), std::string::npos) << sql;
    auto done = c.execute_batch(fmt::format("DROP TRIGGER \"{}\"; {};", name, sql));
    ASSERT_TRUE(done.has_value()) << done.error().text;
  }
}

}  // namespace pos::test
