// The server's open connections, counted against a cap. A connection is idle
// from its acceptance until its first request has arrived whole, and again
// from each answer until the next request has; when a new connection arrives
// at the cap, the connection idle the longest makes room for it, so that
// idle connections cannot lock out a client that speaks. Used on the
// server's thread only.
#pragma once

#include <cstddef>
#include <list>
#include <optional>

namespace orvane::devserver {

class ConnectionPool {
 public:
  // A connection that can be closed to make room.
  class Idle {
   public:
    virtual ~Idle() = default;
    // Closes the connection; its place is already free.
    virtual void evict() = 0;
  };

  // One open connection's place; freed when released or destroyed.
  class Place {
   public:
    Place() = default;
    explicit Place(ConnectionPool& pool) : pool_(&pool) {}
    Place(Place&& other) noexcept : pool_(other.pool_), idle_(other.idle_) {
      other.pool_ = nullptr;
      other.idle_.reset();
    }
    Place& operator=(Place&&) = delete;
    ~Place() { release(); }

    // The connection is idle from now on (the youngest of the idle).
    void idle(Idle& connection);
    // The connection is busy: answering a request or carrying a WebSocket.
    void busy();
    void release();

   private:
    ConnectionPool* pool_ = nullptr;
    std::optional<std::list<Idle*>::iterator> idle_;
  };

  explicit ConnectionPool(std::size_t cap) : cap_(cap) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A place for a new connection: at the cap the connection idle the
  // longest is evicted for it; none when no connection is idle.
  std::optional<Place> admit();
  std::size_t open() const { return open_; }

 private:
  std::size_t cap_;
  std::size_t open_ = 0;
  // Idle connections, the longest idle first.
  std::list<Idle*> idle_;
};

}  // namespace orvane::devserver
