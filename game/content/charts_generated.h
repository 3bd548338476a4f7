#pragma once
// The record of one generated chart, as the content tool's chart source
// (charts_generated.cpp in its output) defines them: the 65 charts in table
// order, each level's six difficulties, then level 6's five alternates.
#include "engine/core/types.h"

struct GeneratedChart {
  u32 level;
  u32 difficulty;
  u32 alternate;
  u32 lanes;
  u32 step_count;
  const u32* words;
};

constexpr u32 kGeneratedChartCount = 65;
extern const GeneratedChart kGeneratedCharts[kGeneratedChartCount];
