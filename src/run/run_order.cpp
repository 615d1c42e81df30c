#include "run/run_order.h"

RunOrder::RunOrder(size_t budget, size_t maxInFlight, FailureMode mode)
    : budget_(budget), maxInFlight_(maxInFlight < 1 ? 1 : maxInFlight), mode_(mode) {}

bool RunOrder::MayStart() const { return !failing_ && !cancelled_; }

RunOrder::Ticket RunOrder::Start(const std::string& outputKey) {
  Entry entry;
  entry.ticket = nextTicket_++;
  entry.outputKey = outputKey;
  entries_.push_back(entry);
  ++underWay_;
  return entry.ticket;
}

RunOrder::Entry* RunOrder::Find(Ticket ticket) {
  if (entries_.empty() || ticket < entries_.front().ticket) return nullptr;
  // Tickets are handed out in order and settled ones leave from the front only.
  size_t index = ticket - entries_.front().ticket;
  return index < entries_.size() ? &entries_[index] : nullptr;
}

const RunOrder::Entry* RunOrder::Find(Ticket ticket) const {
  return const_cast<RunOrder*>(this)->Find(ticket);
}

bool RunOrder::MustWaitFor(Ticket reader, const std::string& inputKey, Ticket* earlier) const {
  if (inputKey.empty()) return false;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->ticket >= reader) continue;
    if (it->state == State::Failed || it->state == State::Dropped) continue;  // never commits
    if (it->outputKey == inputKey) {
      if (earlier) *earlier = it->ticket;
      return true;
    }
  }
  return false;
}

bool RunOrder::Settled(Ticket ticket) const { return ticket < nextTicket_ && !Find(ticket); }

void RunOrder::AddNotice(Ticket ticket, const EntryReport& notice) {
  if (Entry* entry = Find(ticket)) entry->notices.push_back(notice);
}

bool RunOrder::MayDecode() const {
  return writingBytes_ < budget_ && underWay_ < maxInFlight_ && entries_.size() < maxInFlight_ * 8;
}

void RunOrder::Leave(Entry* entry, State state) {
  if (UnderWay(entry->state) && !UnderWay(state)) --underWay_;
  entry->state = state;
}

bool RunOrder::MayWrite(size_t bytes) const {
  return writingBytes_ == 0 || (bytes <= budget_ && writingBytes_ <= budget_ - bytes);
}

void RunOrder::ReleaseBytes(Entry* entry) {
  writingBytes_ -= entry->bytes;
  entry->bytes = 0;
}

void RunOrder::Writing(Ticket ticket, size_t bytes) {
  Entry* entry = Find(ticket);
  if (!entry) return;
  entry->state = State::Writing;
  entry->bytes = bytes;
  writingBytes_ += bytes;
}

void RunOrder::Written(Ticket ticket) {
  Entry* entry = Find(ticket);
  if (!entry) return;
  ReleaseBytes(entry);
  Leave(entry, State::Written);
}

void RunOrder::Failed(Ticket ticket, const EntryReport& failure) {
  Entry* entry = Find(ticket);
  if (!entry) return;
  ReleaseBytes(entry);
  Leave(entry, State::Failed);
  entry->failure = failure;
  if (mode_ == FailureMode::Stop) failing_ = true;
}

void RunOrder::Drop(Ticket ticket) {
  Entry* entry = Find(ticket);
  if (!entry) return;
  ReleaseBytes(entry);
  Leave(entry, State::Dropped);
}

void RunOrder::Committed(Ticket ticket) {
  Entry* entry = Find(ticket);
  if (!entry || entry != &entries_.front()) return;
  entries_.pop_front();
  ++committed_;
}

void RunOrder::Cancel() { cancelled_ = true; }

RunOrder::Step RunOrder::Next() {
  Step step;
  if (entries_.empty()) return step;
  Entry& head = entries_.front();
  step.ticket = head.ticket;
  switch (head.state) {
    case State::Started:
    case State::Writing:
    case State::Committing:
      return step;  // still under way
    case State::Written:
    case State::Failed:
    case State::Dropped:
      break;
  }

  if (stopped_ || cancelled_) {
    // The run ended before this entry's turn: nothing of it is shown or kept.
    step.kind = Step::Kind::Discard;
    entries_.pop_front();
    return step;
  }
  if (head.state == State::Dropped) {
    // Given up while waiting: only a stopped or cancelled run does that, handled above.
    step.kind = Step::Kind::Discard;
    entries_.pop_front();
    return step;
  }
  step.notices.swap(head.notices);
  if (head.state == State::Written) {
    step.kind = Step::Kind::Commit;
    head.state = State::Committing;
    return step;
  }
  step.kind = Step::Kind::Fail;
  step.failure = head.failure;
  if (mode_ == FailureMode::Stop) {
    stopped_ = true;
  } else {
    failures_.push_back(head.failure);
  }
  entries_.pop_front();
  return step;
}

bool RunOrder::Current(Ticket* ticket) const {
  if (entries_.empty()) return false;
  if (ticket) *ticket = entries_.front().ticket;
  return true;
}
