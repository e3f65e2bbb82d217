/*
 * Keeps the core count and the cores in use in one function-local State, read and changed only
 * under its mutex. claim always counts a core, borrow counts one only while inUse is below cores,
 * and a Loan takes its count off once, through giveBack, move-assignment or destruction.
 */
#include "platform/foundation/core_share.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace foundation {

namespace {

struct State {
  std::mutex mutex;
  // hardware_concurrency may answer 0: with 8 threads this gives 7, and with 0 or 1 it gives 1.
  int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  int inUse = 0;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

CoreShare::Loan& CoreShare::Loan::operator=(Loan&& other) noexcept {
  if (this != &other) {
    giveBack();
    // The source is left empty, so the count comes off only once.
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void CoreShare::Loan::giveBack() {
  if (!held_) return;
  held_ = false;
  State& s = state();
  std::lock_guard lock(s.mutex);
  --s.inUse;
}

void CoreShare::setCores(int cores) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.cores = std::max(1, cores);
}

int CoreShare::cores() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.cores;
}

int CoreShare::inUse() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.inUse;
}

CoreShare::Loan CoreShare::claim() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ++s.inUse;
  return Loan(true);
}

CoreShare::Loan CoreShare::borrow() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.inUse >= s.cores) return Loan(false);
  ++s.inUse;
  return Loan(true);
}

bool CoreShare::overdrawn() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.inUse > s.cores;
}

}  // namespace foundation
