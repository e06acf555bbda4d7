#include "resultsview/ResultsFollower.h"

#include <QMetaObject>
#include <utility>

namespace resultsview {

class ResultsFollower::Worker : public QObject {
 public:
  Worker(ResultsFollower* owner, std::vector<std::string> pools, const results::TallyRules& rules)
      : owner_(owner), follower_(std::move(pools), rules), timer_(this) {
    timer_.setInterval(kTurnMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] { Turn(false); });
  }

  void Start() {
    Turn(true);
    timer_.start();
  }

  void Recount(const results::TallyRules& rules) {
    follower_.SetRules(rules);
    Turn(true);
  }

 private:
  void Turn(bool always) {
    bool changed = follower_.Update();
    results::Snapshot now = follower_.Take();
    // A minute gone by moves the rate chart even without a vote.
    if (!always && !changed && now.votesPerMinute == shownRate_) return;
    shownRate_ = now.votesPerMinute;
    emit owner_->Counted(now);
  }

  ResultsFollower* owner_;
  results::PoolFollower follower_;
  QTimer timer_;
  std::vector<std::uint32_t> shownRate_;
};

ResultsFollower::ResultsFollower(std::vector<std::string> pools, const results::TallyRules& rules)
    : worker_(new Worker(this, std::move(pools), rules)) {
  qRegisterMetaType<results::Snapshot>();
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
  QMetaObject::invokeMethod(
      worker_, [worker = worker_] { worker->Start(); }, Qt::QueuedConnection);
}

ResultsFollower::~ResultsFollower() {
  thread_.quit();
  thread_.wait();
}

void ResultsFollower::SetRules(const results::TallyRules& rules) {
  QMetaObject::invokeMethod(
      worker_, [worker = worker_, rules] { worker->Recount(rules); }, Qt::QueuedConnection);
}

}  // namespace resultsview
