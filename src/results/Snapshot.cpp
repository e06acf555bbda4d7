#include "results/Snapshot.h"

namespace results {

const char* PolicyName(Policy policy) {
  switch (policy) {
    case Policy::kFirst:
      return "first vote per caller ID";
    case Policy::kLast:
      return "last vote per caller ID";
    case Policy::kAll:
      break;
  }
  return "all votes";
}

const char* PolicyKeyword(Policy policy) {
  switch (policy) {
    case Policy::kFirst:
      return "first";
    case Policy::kLast:
      return "last";
    case Policy::kAll:
      break;
  }
  return "all";
}

const char* AnonymousKeyword(Anonymous mode) { return mode == Anonymous::kDrop ? "drop" : "count"; }

bool ParsePolicy(const std::string& text, Policy* policy) {
  for (Policy candidate : {Policy::kAll, Policy::kFirst, Policy::kLast}) {
    if (text == PolicyKeyword(candidate)) {
      *policy = candidate;
      return true;
    }
  }
  return false;
}

bool ParseAnonymous(const std::string& text, Anonymous* mode) {
  for (Anonymous candidate : {Anonymous::kCount, Anonymous::kDrop}) {
    if (text == AnonymousKeyword(candidate)) {
      *mode = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace results
