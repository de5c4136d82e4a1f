/*
 * Moves connections between idle and busy and frees their places; a Place keeps its own list
 * iterator, so leaving the idle list needs no search.
 */
#include "connection_pool.h"

namespace orvane::devserver {

void ConnectionPool::Place::idle(Idle& connection) {
  if (!pool_) return;
  // Drops an earlier entry first, so an already idle connection moves to the back.
  busy();
  idle_ = pool_->idle_.insert(pool_->idle_.end(), &connection);
}

void ConnectionPool::Place::busy() {
  if (!idle_) return;
  pool_->idle_.erase(*idle_);
  idle_.reset();
}

void ConnectionPool::Place::release() {
  if (!pool_) return;
  busy();
  --pool_->open_;
  pool_ = nullptr;
}

std::optional<ConnectionPool::Place> ConnectionPool::admit() {
  if (open_ >= cap_) {
    if (idle_.empty()) return std::nullopt;
    // evict() releases the evicted connection's place.
    idle_.front()->evict();
  }
  ++open_;
  return Place(*this);
}

}  // namespace orvane::devserver
