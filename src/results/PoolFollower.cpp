#include "results/PoolFollower.h"

#include "results/Database.h"
#include "results/DatabaseSource.h"
#include "results/PoolSource.h"

namespace results {

PoolFollower::PoolFollower(std::vector<std::string> paths, TallyRules rules) : tally_(rules) {
  sources_.reserve(paths.size());
  for (std::string& path : paths) {
    if (IsDatabaseName(path)) {
      sources_.push_back(std::make_unique<DatabaseSource>(std::move(path)));
    } else {
      sources_.push_back(std::make_unique<PoolSource>(std::move(path)));
    }
  }
}

PoolFollower::~PoolFollower() = default;
PoolFollower::PoolFollower(PoolFollower&&) noexcept = default;

void PoolFollower::ReadAll() {
  SourceLines lines{[this](std::string_view line) { tally_.AddLine(line); },
                    [this] { tally_.AddUnreadable(); }};
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const EntrySource* earlier = SameFileEarlier(i);
    if (earlier) {
      sources_[i]->SetAside("the same file as " + earlier->Name() + ", counted once");
    } else {
      sources_[i]->Read(lines);
    }
  }
}

void PoolFollower::Restart() {
  rulesChanged_ = false;
  tally_ = Tally(tally_.Rules());
  for (auto& source : sources_) source->Forget();
  ReadAll();
}

const EntrySource* PoolFollower::SameFileEarlier(std::size_t index) const {
  if (sources_.size() < 2) return nullptr;
  for (std::size_t i = 0; i < index; ++i) {
    if (sources_[index]->SameAs(*sources_[i])) return sources_[i].get();
  }
  return nullptr;
}

std::vector<std::string> PoolFollower::Problems() const {
  std::vector<std::string> problems;
  for (const auto& source : sources_) problems.push_back(source->Problem());
  return problems;
}

bool PoolFollower::Update(Clock::time_point now) {
  Snapshot before;
  tally_.Fill(&before);
  std::vector<std::string> problemsBefore = Problems();
  if (!started_) {
    started_ = true;
    rate_.Start(now);
    Restart();
  } else if (rulesChanged_) {
    Restart();
  } else {
    bool rewritten = false;
    for (auto& source : sources_) rewritten = source->Rewritten() || rewritten;
    if (rewritten) {
      Restart();
    } else {
      ReadAll();
      Snapshot after;
      tally_.Fill(&after);
      rate_.Add(now, after.entries - before.entries);
    }
  }
  Snapshot after;
  tally_.Fill(&after);
  bool changed = after.entries != before.entries || after.unreadable != before.unreadable ||
                 after.total != before.total || after.otherVotes != before.otherVotes ||
                 Problems() != problemsBefore;
  if (changed) ++version_;
  return changed;
}

void PoolFollower::SetRules(const TallyRules& rules) {
  tally_ = Tally(rules);
  rulesChanged_ = true;
  ++version_;
}

Snapshot PoolFollower::Take(Clock::time_point now) const {
  Snapshot snapshot;
  tally_.Fill(&snapshot);
  snapshot.votesPerMinute = rate_.History(now);
  for (const auto& source : sources_) {
    snapshot.files.push_back(
        {source->Name(), source->Offset(), source->Problem(), source->IsSetAside()});
  }
  snapshot.version = version_;
  return snapshot;
}

}  // namespace results
