#include "connection_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvane::devserver {
namespace {

// A connection whose eviction is noted and frees its place, as the server's do.
struct FakeConnection final : ConnectionPool::Idle {
  FakeConnection(std::string name, std::vector<std::string>& evicted) : name(std::move(name)), evicted(evicted) {}
  void evict() override {
    evicted.push_back(name);
    place->release();
  }
  std::string name;
  std::vector<std::string>& evicted;
  std::optional<ConnectionPool::Place> place;
};

TEST(ConnectionPoolTest, AtTheCapTheConnectionIdleTheLongestMakesRoom) {
  ConnectionPool pool(3);
  std::vector<std::string> evicted;
  std::array<FakeConnection, 3> connections{FakeConnection{"a", evicted}, FakeConnection{"b", evicted},
                                            FakeConnection{"c", evicted}};
  for (auto& connection : connections) {
    auto place = pool.admit();
    ASSERT_TRUE(place);
    connection.place.emplace(std::move(*place));
    connection.place->idle(connection);
  }
  // "a" answers a request and waits again: "b" is now idle the longest.
  connections[0].place->busy();
  connections[0].place->idle(connections[0]);

  auto fourth = pool.admit();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(evicted, std::vector<std::string>{"b"});
  EXPECT_EQ(pool.open(), 3u);

  // Busy connections are never evicted: with "c" evicted next and "a"
  // busy, a further connection finds no room.
  connections[0].place->busy();
  const auto fifth = pool.admit();
  ASSERT_TRUE(fifth);
  EXPECT_EQ(evicted, (std::vector<std::string>{"b", "c"}));
  EXPECT_FALSE(pool.admit());
  EXPECT_EQ(pool.open(), 3u);
}

TEST(ConnectionPoolTest, APlaceIsFreedOnceWhenReleasedOrDestroyed) {
  ConnectionPool pool(2);
  std::vector<std::string> evicted;
  FakeConnection idle{"idle", evicted};
  {
    auto place = pool.admit();
    ASSERT_TRUE(place);
    place->idle(idle);
    // A moved place is one place.
    ConnectionPool::Place moved(std::move(*place));
    EXPECT_EQ(pool.open(), 1u);
    moved.release();
    moved.release();
    EXPECT_EQ(pool.open(), 0u);
  }
  EXPECT_EQ(pool.open(), 0u);
  {
    auto first = pool.admit();
    auto second = pool.admit();
    EXPECT_EQ(pool.open(), 2u);
  }
  EXPECT_EQ(pool.open(), 0u);
  // The released idle connection is no longer a candidate for eviction.
  auto a = pool.admit();
  auto b = pool.admit();
  EXPECT_FALSE(pool.admit());
  EXPECT_TRUE(evicted.empty());
}

}  // namespace
}  // namespace orvane::devserver
