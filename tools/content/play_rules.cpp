#include "tools/content/play_rules.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/anim/collision.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "game/content/chart_word.h"
#include "game/modes/kind1_creature.h"
#include "game/modes/kind1_mode.h"
#include "game/modes/kind2_mode.h"
#include "game/modes/kind2_shots.h"
#include "game/modes/tutor_plan.h"
#include "game/modes/kind3_mode.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "game/play/song_tables.h"
#include "game/screens/attract.h"
#include "game/ship/lane_grid.h"
#include "game/ship/lane_plan.h"
#include "game/ship/level_mode.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_services.h"
#include "game/ship/standard_mode.h"
#include "tools/content/kind1_content.h"

namespace {

// ---- The rules -----------------------------------------------------------------------------

std::string rule_grid(const PlayRuleCase& c) {
  char buf[160];
  if (c.uncarried != 0) {
    std::snprintf(buf, sizeof buf, "%u events uncarried", c.uncarried);
    return buf;
  }
  if (c.refused_links != 0 || c.actors > kGridActors || c.most_links > kGridLinksPerActor) {
    std::snprintf(buf, sizeof buf, "%d actors, %u links on one, %u refused", c.actors, c.most_links, c.refused_links);
    return buf;
  }
  if (c.ring_unplaced != 0) {
    std::snprintf(buf, sizeof buf, "%u of %u ring steps placed nowhere", c.ring_unplaced, c.ring_steps);
    return buf;
  }
  return {};
}

u32 rules_plan_mode3(const PlayRuleCase& c, LanePlanReport* rep);

// Every demand met, without a give-up, every planned lane in use. In mode 3
// the danger tables of the chart objects the mode's begin places block
// lanes as they do in play.
std::string rule_plan(const PlayRuleCase& c) {
  LanePlanReport rep;
  const u32 bad = c.record->level_mode == 3 ? rules_plan_mode3(c, &rep)
                                             : lane_plan_check(c.chart, c.difficulty, c.record->level_mode, &rep);
  char buf[200];
  if (rep.arena_full != 0) return "no room for the plan";
  if (rep.too_long != 0) {
    std::snprintf(buf, sizeof buf, "%u steps, too long to plan", c.chart->step_count);
    return buf;
  }
  std::string why;
  if (rep.give_ups != 0) {
    std::snprintf(buf, sizeof buf, "gave up at step %d, the demand there unreachable (planned up to step %d)",
                  rep.give_up_index, rep.give_up_fill);
    why = buf;
  }
  if (rep.unmet != 0) {
    std::snprintf(buf, sizeof buf, "%s%u of %u demands unmet, the first at step %d (lane %u demanded, %u planned)",
                  why.empty() ? "" : "; ", rep.unmet, rep.demands, rep.first_unmet, rep.first_unmet_lane,
                  rep.first_unmet_planned);
    why += buf;
  }
  if (bad != 0 || rep.bad_lanes != 0) {
    std::snprintf(buf, sizeof buf, "%s%u plan entries and %u demands outside the lanes", why.empty() ? "" : "; ", bad,
                  rep.bad_lanes);
    why += buf;
  }
  return why;
}

// Level mode 2's begin over its charts: every arm window finds an arm, the
// lists hold everything, and the body's lateral path runs forward in time.
std::string rule_mode2(const PlayRuleCase& c) {
  if (c.record->level_mode != 2) return {};
  static u32 s_rules_mode2_difficulty = 0;
  static bool s_rules_mode2_mirror = false;
  s_rules_mode2_difficulty = c.difficulty;
  s_rules_mode2_mirror = c.mirror;
  const ShipHostOps saved = g_ship_host;
  g_ship_host.difficulty = [] { return s_rules_mode2_difficulty; };
  g_ship_host.chart_mirrored = [] { return s_rules_mode2_mirror; };
  // Every shot depth the walk hands over is finite.
  static u32 s_rules_mode2_bad_depths = 0;
  s_rules_mode2_bad_depths = 0;
  g_ship_host.hits_set_display = [](SongPlay*, u32, f32 depth) { s_rules_mode2_bad_depths += !std::isfinite(depth); };
  g_kind2_pose_counts = Kind2PoseCounts{};
  LevelMode* lm = kind2_construct();
  if (lm != nullptr) lm->ops->begin(lm, nullptr, nullptr);
  g_ship_host = saved;
  const Mode2Controller* m = kind2_of(lm);
  if (m == nullptr) return "no room for level mode 2";
  char buf[200];
  if (m->counts.dropped != 0 || m->counts.refused != 0 || m->counts.untyped != 0) {
    std::snprintf(buf, sizeof buf, "%u of %u arm windows dropped, %u refused, untyped %u", m->counts.dropped,
                  m->counts.windows, m->counts.refused, m->counts.untyped);
    return buf;
  }
  if (g_kind2_pose_counts.reach_clamped != 0 || g_kind2_shot_counts.unsettled != 0 || s_rules_mode2_bad_depths != 0) {
    std::snprintf(buf, sizeof buf, "%u reach solves clamped, %u launch times unsettled, %u shot depths not finite",
                  g_kind2_pose_counts.reach_clamped, g_kind2_shot_counts.unsettled, s_rules_mode2_bad_depths);
    return buf;
  }
  const LateralPath& path = m->set_piece.path;
  for (u32 k = 1; k < path.count; ++k) {
    if (path.keys[k].time < path.keys[k - 1].time) {
      std::snprintf(buf, sizeof buf, "the lateral path goes back in time at key %u (%.3f after %.3f)", k,
                    static_cast<double>(path.keys[k].time), static_cast<double>(path.keys[k - 1].time));
      return buf;
    }
  }
  return {};
}

// ---- the tutorial ----
// The tutorial's lane plan over its chart (level 0's easiest, not
// mirrored): every step up to the last typed one is planned, and no
// planned lane is blocked at its step.
std::string rule_tutorial(const PlayRuleCase& c) {
  if (c.level != 0 || c.difficulty != 0 || c.alternate || c.mirror || c.chart == nullptr || c.chart->words == nullptr) {
    return {};
  }
  std::vector<u8> plan(c.chart->step_count);
  TutorPlanCounts counts{};
  if (!tutor_build_lane_plan_arena(c.chart, plan.data(), &counts)) return "no room for the plan's search stack";
  u32 last = 0;
  for (u32 s = 0; s < c.chart->step_count; ++s) {
    if (chart_word_type_kind(c.chart->words[s]) != 0) last = s;
  }
  char buf[160];
  for (u32 s = 0; s <= last && s < c.chart->step_count; ++s) {
    if (plan[s] == kTutorNoPlan) {
      std::snprintf(buf, sizeof buf, "the tutorial plan has no lane at step %u (%u steps unplanned)", s,
                    counts.unplanned_steps);
      return buf;
    }
    const u32 lane = plan[s] & 0xFu;
    if ((chart_word_lanes(c.chart->words[s], 0) >> lane & 1u) != 0) {
      std::snprintf(buf, sizeof buf, "the tutorial plan puts the ship in blocked lane %u at step %u", lane, s);
      return buf;
    }
  }
  if (counts.stack_full != 0) return "the tutorial plan's search stack ran full";
  return {};
}

// ---- The host the mode reads ---------------------------------------------------------------

struct PlayRulesHost {
  PlayChart chart;
  const ChartRecord* record;
  bool mirror;
  FlightTable flights;
  u32 links;
  u32 most_links;
};
PlayRulesHost g_rules_host;

void rules_inspect(LaneGridContext* ctx) {
  for (i32 i = 0; i < ctx->actor_count && i < kGridActors; ++i) {
    const u32 n = ctx->links[i].count;
    g_rules_host.links += n;
    if (n > g_rules_host.most_links) g_rules_host.most_links = n;
  }
}

void rules_install_host() {
  g_ship_host = ShipHostOps{};
  g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_rules_host.chart); };
  g_ship_host.segments = [] { return g_rules_host.record->segments; };
  g_ship_host.lane_count = [] { return g_rules_host.chart.lane_count; };
  g_ship_host.steps_per_second = [] { return g_rules_host.record->song->steps_per_second; };
  g_ship_host.seconds_per_step = [] { return 1.0f / g_rules_host.record->song->steps_per_second; };
  g_ship_host.lane_mirror = [] { return g_rules_host.mirror; };
  g_ship_host.flights = [](SongPlay*) { return &g_rules_host.flights; };
}

u32 rules_flight_words(const PlayChart& chart) {
  u32 n = 0;
  for (u32 s = 0; s < chart.step_count; ++s) {
    const u32 kind = chart_word_type_kind(chart.words[s]);
    n += kind == 2 || kind == 3 ? 1u : 0u;
  }
  return n;
}

bool rules_selected(const PlayRule& r, const std::string& only) { return only.empty() || only == r.name; }

// The known failure's index for this case and rule; -1 when it is not listed.
i32 rules_known_index(const PlayRuleCase& c, const char* rule) {
  for (u32 k = 0; k < kPlayKnownFailureCount; ++k) {
    const PlayKnownFailure& f = kPlayKnownFailures[k];
    if (f.level == c.level && f.difficulty == c.difficulty && f.alternate == c.alternate && f.mirror == c.mirror &&
        std::string(f.rule) == rule)
      return static_cast<i32>(k);
  }
  return -1;
}

// For one level mode's begin: song play's view for the chart's lanes and a
// host that answers the case's difficulty and the play view's field and
// accepts every hit, ring and cue; the host and the lane count go back
// when it ends.
u32 g_rules_begin_difficulty = 0;
struct RulesBeginHost {
  ShipHostOps saved = g_ship_host;
  u32 lanes_before = g_play.lane_count;
  explicit RulesBeginHost(const PlayRuleCase& c) {
    g_rules_begin_difficulty = c.difficulty;
    g_play.lane_count = c.chart->lane_count;
    play_view_defaults();
    game_setup_view_projection();
    g_ship_host.difficulty = [] { return g_rules_begin_difficulty; };
    g_ship_host.field_geometry = [] {
      return ShipFieldGeometry{g_play_view.depth_scale, g_play_view.view_depth, g_play_view.lane_width};
    };
    g_ship_host.hits_add = [](SongPlay*, i32, f32, bool) { return true; };
    g_ship_host.rings_add = [](SongPlay*, f32, f32, i32, u32) { return true; };
    g_ship_host.push_cue_ending = [](SongPlay*, u32, const f32*, f32) { return true; };
  }
  ~RulesBeginHost() {
    g_ship_host = saved;
    g_play.lane_count = lanes_before;
  }
  RulesBeginHost(const RulesBeginHost&) = delete;
  RulesBeginHost& operator=(const RulesBeginHost&) = delete;
};

// Level mode 3's host for its begin: the begin's, and the song's beat.
struct RulesMode3Host {
  RulesBeginHost host;
  explicit RulesMode3Host(const PlayRuleCase& c) : host(c) {
    g_ship_host.steps_per_beat = [] { return g_rules_host.record->song->steps_per_beat; };
  }
};

// Level mode 3's plan under the host the chart generator fits it with.
u32 rules_plan_mode3(const PlayRuleCase& c, LanePlanReport* rep) {
  const Kind3ChartCase k{c.chart, c.difficulty, c.mirror, c.record->song->steps_per_second,
                         c.record->song->steps_per_beat};
  return kind3_chart_plan_check(k, rep);
}

// Level mode 3's begin over its charts, under song play's view for the
// chart's lanes: every burst's meeting time settles, every limb reaches its
// side line at its station (R² ≥ b²), every ring run closes, and the
// tables and lists hold everything the walk and the planning made.
std::string rule_mode3(const PlayRuleCase& c) {
  if (c.record->level_mode != 3) return {};
  LevelMode* lm = nullptr;
  {
    const RulesMode3Host host(c);
    lm = kind3_create();
    if (lm != nullptr) lm->ops->begin(lm, nullptr, nullptr);
  }
  const Kind3Mode* m = kind3_of(lm);
  if (m == nullptr) return "no room for level mode 3";
  const Kind3Counts& k = g_kind3_counts;
  char buf[200];
  if (k.unsettled != 0 || m->set_piece.clamped != 0 || k.open_rings != 0) {
    std::snprintf(buf, sizeof buf, "%u meeting times unsettled, %u stations past a limb's reach, %u ring runs open",
                  k.unsettled, m->set_piece.clamped, k.open_rings);
    return buf;
  }
  if (k.dropped_objects != 0 || k.dropped_launches != 0 || k.dropped_flights != 0 || k.refused_keys != 0) {
    std::snprintf(buf, sizeof buf, "%u objects, %u launches and %u flights dropped, %u keys refused",
                  k.dropped_objects, k.dropped_launches, k.dropped_flights, k.refused_keys);
    return buf;
  }
  return {};
}

// ---- level mode 1 ----
// Level mode 1's begin over its charts, under song play's view for the
// chart's lanes. Two rules, so that the rays' rule can be listed as known
// on its own: `mode1`, every carrier of the difficulty lands and gets its
// keys, no mover is refused, the chain takes its 9 segments and the swarm
// its 72 members, the tables hold every record; `mode1rays`, every intro
// ray meets the body's shapes.
struct RulesMode1Run {
  bool ran;
  u32 level;
  u32 difficulty;
  bool alternate;
  bool mirror;
  Kind1ChartCheck check;
};
// The generated body's shapes in the arena as the archive's load leaves
// them (the solid, then the list that names it at its final address), both
// checked; null when the arena has no room or the check refuses them.
const void* rules_mode1_shapes() {
  const size_t mesh_bytes = adbw::collision_polygon_mesh(content::kind1_body_mesh(), 0).size();
  const size_t list_bytes = content::kind1_shape_list(0, 0).size();
  auto* at = static_cast<u8*>(mem_up_try(&g_arena, mesh_bytes + list_bytes, 16));
  if (at == nullptr) return nullptr;
  const u32 mesh_at = arena_offset_of(at);
  const adbw::CollBytes mesh = adbw::collision_polygon_mesh(content::kind1_body_mesh(), mesh_at);
  const adbw::CollBytes list = content::kind1_shape_list(mesh_at + static_cast<u32>(mesh_bytes), mesh_at);
  std::memcpy(at, mesh.data(), mesh.size());
  std::memcpy(at + mesh_bytes, list.data(), list.size());
  auto* shapes = reinterpret_cast<CollShapeList*>(at + mesh_bytes);
  return coll_shapes_check(shapes, arena_span_of(at, mesh_bytes + list_bytes)) ? shapes : nullptr;
}

Kind1ChartCheck rules_mode1_begin(const PlayRuleCase& c) {
  static u32 s_rules_mode1_song_play = 0;  // a song play only in name: the host ignores it
  u8* const up = mem_up_mark(&g_arena);
  const RulesBeginHost host(c);
  // The rays meet the body's shapes as they do in a run: the shapes and
  // spread the archive holds, cast against by song play's pick.
  g_kind1_given = Kind1GivenContent{rules_mode1_shapes(), content::kKind1SpreadHeight};
  g_ship_host.pick_field_point = game_pick_field_point;
  // The flights need a song play to belong to; the rules' host has one table.
  const FlightTable flights_before = g_rules_host.flights;
  const Kind1ChartCheck out = kind1_check_begin(reinterpret_cast<SongPlay*>(&s_rules_mode1_song_play));
  g_rules_host.flights = flights_before;
  g_kind1_given = Kind1GivenContent{nullptr, 0.0f};
  mem_up_restore(&g_arena, up);
  return out;
}

// The last case's begin, shared by the two rules of one case.
RulesMode1Run g_rules_mode1;
const Kind1ChartCheck* rules_mode1_of(const PlayRuleCase& c) {
  if (c.record->level_mode != 1) return nullptr;
  RulesMode1Run& r = g_rules_mode1;
  if (!r.ran || r.level != c.level || r.difficulty != c.difficulty || r.alternate != c.alternate || r.mirror != c.mirror)
    r = RulesMode1Run{true, c.level, c.difficulty, c.alternate, c.mirror, rules_mode1_begin(c)};
  return &r.check;
}

std::string rule_mode1(const PlayRuleCase& c) {
  const Kind1ChartCheck* k = rules_mode1_of(c);
  if (k == nullptr) return {};
  const u32 want = kind1_special_shots(c.difficulty)->count;
  char buf[240];
  if (k->carriers != want || k->empty_carriers != 0 || k->refused_movers != 0) {
    std::snprintf(buf, sizeof buf, "%u of %u carriers with keys, %u without, %u movers refused", k->carriers, want,
                  k->empty_carriers, k->refused_movers);
    return buf;
  }
  if (k->segments != kKind1Segments || k->members != kKind1Members) {
    std::snprintf(buf, sizeof buf, "the chain took %u of %u segments, the swarm %u of %u members", k->segments,
                  kKind1Segments, k->members, kKind1Members);
    return buf;
  }
  if (k->refused_records != 0) {
    std::snprintf(buf, sizeof buf, "%u keys, lane events, flights or rings refused", k->refused_records);
    return buf;
  }
  return {};
}

std::string rule_mode1_rays(const PlayRuleCase& c) {
  const Kind1ChartCheck* k = rules_mode1_of(c);
  if (k == nullptr || k->rays_missed == 0) return {};
  char buf[120];
  std::snprintf(buf, sizeof buf, "%u intro rays met no shape of the body", k->rays_missed);
  return buf;
}

}  // namespace

// Every attract entry's excerpt, up to one step past its end (where the
// next entry may follow), lies inside its level's chart.
std::string rule_attract(const PlayRuleCase& c) {
  if (c.alternate || c.chart == nullptr) return {};
  for (const AttractEntry& e : kAttractEntryTable) {
    if (e.level != c.level || e.difficulty != c.difficulty) continue;
    const f32 end = e.start + e.length + 1.0f;
    if (!(e.start >= 0.0f) || !(end <= static_cast<f32>(c.chart->step_count))) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "the attract excerpt %.1f to %.1f leaves the chart's %u steps",
                    static_cast<double>(e.start), static_cast<double>(end), c.chart->step_count);
      return buf;
    }
  }
  return {};
}

const PlayRule kPlayRules[] = {
    {"grid", rule_grid},
    {"plan", rule_plan},
    {"mode2", rule_mode2},
    // the tutorial
    {"tutorial", rule_tutorial},
    {"mode3", rule_mode3},
    // level mode 1
    {"mode1", rule_mode1},
    {"mode1rays", rule_mode1_rays},
    {"attract", rule_attract},
};
const u32 kPlayRuleCount = sizeof(kPlayRules) / sizeof(kPlayRules[0]);

// A rule a chart breaks for a reason to be mended later is listed here
// ({level, difficulty, alternate, mirrored, rule}) until it passes. None is
// now.
const PlayKnownFailure* const kPlayKnownFailures = nullptr;
const u32 kPlayKnownFailureCount = 0;

PlayRulesReport play_rules_run(const std::string& only) {
  PlayRulesReport out;
  const ShipHostOps saved = g_ship_host;
  rules_install_host();
  g_lane_grid_inspect = rules_inspect;
  const GridCounts before = g_grid_counts;
  char line[256];
  std::vector<bool> seen_known(kPlayKnownFailureCount, false);
  for (u32 level = 0; level < kLevels; ++level) {
    for (u32 d = 0; d < kDifficulties; ++d) {
      for (const bool alternate : {false, true}) {
        const ChartRecord* record = alternate ? kLevelTable[level]->alternates[d] : kLevelTable[level]->charts[d];
        if (record == nullptr) continue;
        for (const bool mirror : {false, true}) {
          u8* up = mem_up_mark(&g_arena);
          u8* down = mem_scratch_mark(&g_arena);
          g_rules_host.record = record;
          g_rules_host.mirror = mirror;
          g_rules_host.links = 0;
          g_rules_host.most_links = 0;
          if (!play_chart_install(record, mirror, &g_rules_host.chart)) {
            ++out.failures;
            std::snprintf(line, sizeof line, "level %u difficulty %u%s%s: no room for the chart\n", level, d,
                          alternate ? " alternate" : "", mirror ? " mirrored" : "");
            out.text += line;
            continue;
          }
          stdmode_flights_begin(&g_rules_host.flights, nullptr, rules_flight_words(g_rules_host.chart));
          const GridCounts was = g_grid_counts;
          LevelMode* lm = stdmode_create();
          PlayRuleCase c{level, d, alternate, mirror, record, &g_rules_host.chart, nullptr, 0, 0, 0, 0, 0, 0, 0};
          if (lm != nullptr) {
            lm->ops->begin(lm, nullptr, nullptr);
            c.mode = stdmode_of(lm);
            c.actors = c.mode->actor_count;
          }
          c.uncarried = g_grid_counts.uncarried;
          c.refused_links = g_grid_counts.refused_links - was.refused_links;
          c.ring_steps = g_grid_counts.ring_steps - was.ring_steps;
          c.ring_unplaced = g_grid_counts.ring_unplaced - was.ring_unplaced;
          c.links = g_rules_host.links;
          c.most_links = g_rules_host.most_links;
          ++out.cases;
          for (u32 r = 0; r < kPlayRuleCount; ++r) {
            if (!rules_selected(kPlayRules[r], only)) continue;
            std::string why = lm != nullptr ? kPlayRules[r].check(c) : std::string("no room for the mode");
            if (why.empty() && mem_scratch_mark(&g_arena) != down) why = "scratch cursor not restored";
            if (why.empty()) continue;
            const i32 known = rules_known_index(c, kPlayRules[r].name);
            if (known >= 0) {
              ++out.known;
              seen_known[known] = true;
            } else {
              ++out.failures;
            }
            std::snprintf(line, sizeof line, "level %u difficulty %u%s%s: rule %s: ", level, d,
                          alternate ? " alternate" : "", mirror ? " mirrored" : "", kPlayRules[r].name);
            out.text += line + why + (known >= 0 ? " (known)\n" : "\n");
          }
          mem_up_restore(&g_arena, up);
        }
      }
    }
  }
  for (u32 k = 0; k < kPlayKnownFailureCount; ++k) {
    const PlayKnownFailure& f = kPlayKnownFailures[k];
    if (seen_known[k] || !(only.empty() || only == f.rule)) continue;
    ++out.passing;
    std::snprintf(line, sizeof line, "level %u difficulty %u%s%s: rule %s: a known failure that passes now\n", f.level,
                  f.difficulty, f.alternate ? " alternate" : "", f.mirror ? " mirrored" : "", f.rule);
    out.text += line;
  }
  if (only.empty() || only == "grid") {
    for (u32 k = 0; k < kGridRules; ++k) {
      std::snprintf(line, sizeof line, "coverage grid %s %u\n", kGridRuleNames[k], g_grid_counts.rules[k] - before.rules[k]);
      out.text += line;
    }
  }
  g_lane_grid_inspect = nullptr;
  g_ship_host = saved;
  return out;
}
