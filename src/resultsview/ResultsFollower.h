#pragma once
// The pool follower on a thread of its own, so that the first count of a large pool (and the
// recount after a change of policy) never freezes the window; each new snapshot comes back
// to the window's thread through Counted.
#include <QObject>
#include <QThread>
#include <QTimer>
#include <string>
#include <vector>

#include "results/PoolFollower.h"
#include "results/Snapshot.h"

Q_DECLARE_METATYPE(results::Snapshot)

namespace resultsview {

class ResultsFollower : public QObject {
  Q_OBJECT

 public:
  // How often the pool files are looked at: a new vote shows within this time and the
  // time a count takes.
  static constexpr int kTurnMilliseconds = 250;

  ResultsFollower(std::vector<std::string> pools, const results::TallyRules& rules);
  // Waits for a count under way to end.
  ~ResultsFollower() override;

  // Counts again from the start under `rules`, on the follower's thread.
  void SetRules(const results::TallyRules& rules);

 signals:
  void Counted(const results::Snapshot& snapshot);

 private:
  // The part that lives on the thread: the follower and its timer.
  class Worker;
  QThread thread_;
  Worker* worker_;
};

}  // namespace resultsview
