// The order of a run with several writers, played over interleavings: whatever order the
// writers finish in, what is committed and shown is what a run on one thread gives.
#include "run/run_order.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Plays a script on a RunOrder as the main thread would and logs what a user sees.
// Script words: "S" starts the next entry (output "out<ticket>"), "S:k" one writing k;
// "W3" hands entry 3 to a writer; "D3" its file is written; "F3" entry 3 fails (decode or
// writer); "N3" a notice for entry 3; "X3" entry 3 dropped; "C" cancel.
// Log words: "c3" entry 3 committed, "n3" its notice shown, "f3" its failure shown,
// "d3" discarded.
class Player {
 public:
  explicit Player(RunOrder::FailureMode mode = RunOrder::FailureMode::Stop,
                  std::set<RunOrder::Ticket> commitFails = {})
      : order(1000, 100, mode), commitFails_(commitFails) {}

  std::string Play(const std::string& script) {
    std::istringstream words(script);
    for (std::string word; words >> word;) {
      RunOrder::Ticket ticket = word.size() > 1 && word[1] != ':' ? std::stoul(word.substr(1)) : 0;
      switch (word[0]) {
        case 'S': {
          std::string key = word.size() > 2 && word[1] == ':' ? word.substr(2) : "out" + std::to_string(started_);
          EXPECT_EQ(order.Start(key), started_++);
          break;
        }
        case 'W': order.Writing(ticket, 1); break;
        case 'D': order.Written(ticket); break;
        case 'F': order.Failed(ticket, Report("F", ticket)); break;
        case 'N': order.AddNotice(ticket, Report("N", ticket)); break;
        case 'X': order.Drop(ticket); break;
        case 'C': order.Cancel(); break;
        default: ADD_FAILURE() << "unknown word " << word;
      }
      TakeSteps();
    }
    return log_.str().empty() ? "" : log_.str().substr(1);
  }

  RunOrder order;

 private:
  static EntryReport Report(const char* kind, RunOrder::Ticket ticket) {
    EntryReport report;
    report.text = kind + std::to_string(ticket);
    return report;
  }

  void TakeSteps() {
    for (;;) {
      RunOrder::Step step = order.Next();
      for (const EntryReport& notice : step.notices) log_ << " n" << notice.text.substr(1);
      switch (step.kind) {
        case RunOrder::Step::Kind::None:
          return;
        case RunOrder::Step::Kind::Commit:
          if (commitFails_.count(step.ticket)) {
            order.Failed(step.ticket, Report("F", step.ticket));
          } else {
            order.Committed(step.ticket);
            log_ << " c" << step.ticket;
          }
          break;
        case RunOrder::Step::Kind::Fail:
          log_ << " f" << step.failure.text.substr(1);
          break;
        case RunOrder::Step::Kind::Discard:
          log_ << " d" << step.ticket;
          break;
      }
    }
  }

  std::set<RunOrder::Ticket> commitFails_;
  RunOrder::Ticket started_ = 0;
  std::ostringstream log_;
};

TEST(RunOrder, OutcomeOfEveryInterleavingIsTheSerialOne) {
  struct Case {
    const char* name;
    const char* script;
    const char* seen;
    bool stopped;
  } cases[] = {
      {"serial", "S W0 D0 S W1 D1 S W2 D2", "c0 c1 c2", false},
      {"finished in reverse", "S S S W0 W1 W2 D2 D1 D0", "c0 c1 c2", false},
      {"each committed once all before it are", "S S S W0 W1 W2 D0 D2 D1", "c0 c1 c2", false},
      {"entry 1 fails late, later ones already written", "S S S S S W0 W1 W2 W3 W4 D4 D3 D2 F1 D0",
       "c0 f1 d2 d3 d4", true},
      {"entry 4 fails early, entry 1 later: 1 is shown", "S S S S S W0 W1 W2 W3 W4 F4 F1 D2 D3 D0",
       "c0 f1 d2 d3 d4", true},
      {"a later failure after the shown one is discarded", "S S S W0 W1 W2 F0 F2 D1", "f0 d1 d2", true},
      {"decode failure while earlier ones are written", "S W0 S W1 S F2 D1 D0", "c0 c1 f2", true},
      {"path failure of the first entry", "S F0", "f0", true},
      {"an entry given up while the run stops", "S S W0 F0 X1", "f0 d1", true},
      {"notices shown in entry order before the commit", "S N0 W0 S N1 W1 D1 D0", "n0 c0 n1 c1", false},
      {"a failing entry's notice comes before its failure", "S W0 S N1 F1 D0", "c0 n1 f1", true},
      {"no notice of an entry after the failure", "S W0 S N1 W1 D1 F0", "f0 d1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player player;
    EXPECT_EQ(player.Play(c.script), c.seen);
    EXPECT_EQ(player.order.Stopped(), c.stopped);
    EXPECT_EQ(player.order.MayStart(), !c.stopped);
    EXPECT_TRUE(player.order.Idle());
  }
}

TEST(RunOrder, NoEntryStartsOnceAFailureIsKnown) {
  Player player;
  player.Play("S S W0 W1 F1");
  EXPECT_FALSE(player.order.MayStart()) << "entry 1 failed: no entry after it may start";
  EXPECT_FALSE(player.order.Stopped()) << "its message waits for entry 0";
  EXPECT_FALSE(player.order.Idle());
  EXPECT_EQ(player.Play("D0"), "c0 f1");
  EXPECT_TRUE(player.order.Stopped());
}

TEST(RunOrder, CommitThatFailsIsTheEntrysFailure) {
  Player player(RunOrder::FailureMode::Stop, {1});
  EXPECT_EQ(player.Play("S S S W0 W1 W2 D2 D1 D0"), "c0 f1 d2");
  EXPECT_TRUE(player.order.Stopped());
  EXPECT_EQ(player.order.CommittedCount(), 1u);
}

TEST(RunOrder, CancelDiscardsWhatIsUnderWayAndKeepsWhatIsCommitted) {
  Player player;
  EXPECT_EQ(player.Play("S S S W0 W1 W2 D0 D2 C D1"), "c0 d1 d2");
  EXPECT_TRUE(player.order.Cancelled());
  EXPECT_FALSE(player.order.Stopped());
  EXPECT_FALSE(player.order.MayStart());
  EXPECT_EQ(player.order.CommittedCount(), 1u);
}

TEST(RunOrder, GoingOnPastFailuresKeepsEachInEntryOrder) {
  Player player(RunOrder::FailureMode::GoOn);
  EXPECT_EQ(player.Play("S S S S W0 W1 W2 W3 F3 D2 F1 D0 S W4 D4"), "c0 f1 c2 f3 c4");
  EXPECT_FALSE(player.order.Stopped());
  EXPECT_TRUE(player.order.MayStart());
  ASSERT_EQ(player.order.Failures().size(), 2u);
  EXPECT_EQ(player.order.Failures()[0].text, "F1");
  EXPECT_EQ(player.order.Failures()[1].text, "F3");
  EXPECT_EQ(player.order.CommittedCount(), 3u);
}

TEST(RunOrder, CurrentIsTheOldestUnsettledEntry) {
  Player player;
  RunOrder::Ticket current = 99;
  EXPECT_FALSE(player.order.Current(&current));
  player.Play("S S W0 W1 D1");
  ASSERT_TRUE(player.order.Current(&current));
  EXPECT_EQ(current, 0u);
  player.Play("D0");
  EXPECT_FALSE(player.order.Current(&current));
}

// An entry whose input is the output of an earlier entry not yet committed waits for
// that commit; failed or dropped writers of that name never commit and are not waited for.
TEST(RunOrder, InputThatAnEarlierEntryWritesWaitsForItsCommit) {
  RunOrder order(1000, 100);
  RunOrder::Ticket first = order.Start("C:\\OUT\\A.BMP");
  RunOrder::Ticket second = order.Start("C:\\OUT\\A.BMP");
  RunOrder::Ticket other = order.Start("C:\\OUT\\B.BMP");
  RunOrder::Ticket reader = order.Start("C:\\OUT\\C.BMP");
  RunOrder::Ticket waited = 99;
  struct Case { const char* input; bool waits; RunOrder::Ticket on; } cases[] = {
      {"C:\\OUT\\A.BMP", true, second},  // the latest writer of that name
      {"C:\\OUT\\B.BMP", true, other},
      {"C:\\OUT\\C.BMP", false, 0},      // its own output is no earlier entry's
      {"C:\\IN\\A.BMP", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(order.MustWaitFor(reader, c.input, &waited), c.waits);
    if (c.waits) {
      EXPECT_EQ(waited, c.on);
    }
  }
  EXPECT_FALSE(order.MustWaitFor(first, "C:\\OUT\\A.BMP", nullptr)) << "no earlier entry writes it";

  order.Writing(first, 1);
  order.Drop(second);
  EXPECT_TRUE(order.MustWaitFor(reader, "C:\\OUT\\A.BMP", &waited));
  EXPECT_EQ(waited, first) << "a dropped writer never commits: the one before it is waited for";
  order.Written(first);
  RunOrder::Step step = order.Next();
  ASSERT_EQ(step.kind, RunOrder::Step::Kind::Commit);
  order.Committed(first);
  EXPECT_TRUE(order.Settled(first));
  EXPECT_FALSE(order.Settled(reader));
  EXPECT_FALSE(order.MustWaitFor(reader, "C:\\OUT\\A.BMP", nullptr));
}

TEST(RunOrder, PicturesInTheWritersHandsStayWithinTheBudget) {
  RunOrder order(100, 4);
  EXPECT_TRUE(order.MayDecode());
  EXPECT_TRUE(order.MayWrite(500)) << "a picture larger than the budget goes alone";
  RunOrder::Ticket a = order.Start("a");
  order.Writing(a, 60);
  struct Case { size_t bytes; bool may; } cases[] = {{40, true}, {41, false}, {500, false}};
  for (const Case& c : cases) EXPECT_EQ(order.MayWrite(c.bytes), c.may) << c.bytes;
  EXPECT_TRUE(order.MayDecode());
  RunOrder::Ticket b = order.Start("b");
  order.Writing(b, 40);
  EXPECT_FALSE(order.MayDecode()) << "the budget is taken";
  order.Written(a);
  EXPECT_TRUE(order.MayDecode());
  EXPECT_TRUE(order.MayWrite(60));
  RunOrder::Ticket big = order.Start("big");
  EXPECT_FALSE(order.MayWrite(500));
  order.Written(b);
  EXPECT_TRUE(order.MayWrite(500)) << "alone once the others are written";
  order.Writing(big, 500);
  EXPECT_FALSE(order.MayDecode()) << "nothing is decoded beside it";
  EXPECT_FALSE(order.MayWrite(1));
  order.Failed(big, EntryReport());
  EXPECT_TRUE(order.MayWrite(100)) << "a failed picture's bytes are given back";

  // Entries being decoded or written are limited in number; written ones waiting behind
  // a slow one for their commit may be eight times as many.
  RunOrder few(1000, 2);
  few.Start("slow");
  EXPECT_TRUE(few.MayDecode());
  RunOrder::Ticket next = few.Start("next");
  EXPECT_FALSE(few.MayDecode());
  few.Writing(next, 1);
  EXPECT_FALSE(few.MayDecode());
  few.Written(next);
  EXPECT_TRUE(few.MayDecode()) << "a written entry no longer holds a writer";
  for (int i = 0; i < 13; ++i) {
    RunOrder::Ticket t = few.Start("more");
    few.Writing(t, 1);
    few.Written(t);
  }
  EXPECT_TRUE(few.MayDecode()) << "15 unsettled";
  RunOrder::Ticket last = few.Start("last");
  few.Failed(last, EntryReport());
  EXPECT_FALSE(few.MayDecode()) << "16 unsettled behind the slow one";
  EXPECT_EQ(few.Next().kind, RunOrder::Step::Kind::None) << "all wait for the slow one";
}

}  // namespace
