// Token tables of a test's own, made at the arena's upward cursor. The
// tables in place before come back at the end, so no later test in the
// same process looks up entries in released memory. (A string table the
// test builds over them is its own to clear.)
#pragma once

#include <cstring>

#include "engine/text/text.h"
#include "engine/text/tokens.h"

class TextTablesScope {
 public:
  // Keeps the current tables and makes fresh ones (call after taking the
  // arena mark the test restores).
  void take() {
    std::memcpy(tables_, g_text_tables, sizeof(tables_));
    context_ = g_text_context;
    taken_ = true;
    text_tables_init();
  }
  // Puts the earlier tables back (call before restoring the arena mark).
  void put_back() {
    if (!taken_) return;
    std::memcpy(g_text_tables, tables_, sizeof(tables_));
    g_text_context = context_;
    taken_ = false;
  }

 private:
  SymbolTable tables_[kTextTables] = {};
  TokenContext context_ = {};
  bool taken_ = false;
};
