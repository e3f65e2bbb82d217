#pragma once
// The cores the process gives to work that spreads over threads of its own (the pages of one
// document). Each piece of work claims a core for its own thread, which is always granted, and
// borrows more while the cores in use leave one free; a helper gives its core back once more are
// in use than there are, so that one piece of work alone uses them all and several at once share
// them. The application sets how many there are; until then, all cores but one.

#include <utility>

#include "platform/foundation/export.h"

namespace foundation {

class FOUNDATION_EXPORT CoreShare {
 public:
  // One core in use, given back when the loan goes.
  class FOUNDATION_EXPORT Loan {
   public:
    Loan() = default;
    Loan(Loan&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    Loan& operator=(Loan&& other) noexcept;
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    ~Loan() { giveBack(); }
    explicit operator bool() const { return held_; }
    void giveBack();

   private:
    friend class CoreShare;
    explicit Loan(bool held) : held_(held) {}
    bool held_ = false;
  };

  // At least one.
  static void setCores(int cores);
  static int cores();
  // Cores in use.
  static int inUse();
  // A core for the caller's own thread: granted even when none is free.
  static Loan claim();
  // A further core; an empty loan when none is free.
  static Loan borrow();
  // Yes while more cores are in use than there are: a helper then gives its core back.
  static bool overdrawn();
};

}  // namespace foundation
