#!/bin/sh
# The configuration's floor check, on graphs, folders and includes given as
# text: each case is refused naming its fault, or passes.
# Usage: library_floors.sh <cmake> <cmake/library_graph.cmake>
cmake=$1
module=$2
fails=0
# expect | links (a>b: a stands on b) | library=folder | file>header | what the refusal names
while IFS='|' read -r expect graph folders includes names; do
  [ -z "$expect" ] && continue
  out=$("$cmake" -DGRAPH="$graph" -DFOLDERS="$folders" -DINCLUDES="$includes" -P "$module" 2>&1)
  status=$?
  case $expect in
    refused)
      if [ $status -eq 0 ]; then
        echo "not refused: $graph | $folders | $includes"; fails=1
      elif ! printf '%s\n' "$out" | grep -qF -- "$names"; then
        echo "refused without naming \"$names\": $graph | $folders | $includes"; printf '%s\n' "$out"; fails=1
      fi;;
    passes)
      if [ $status -ne 0 ] || ! printf '%s\n' "$out" | grep -q 'floors hold'; then
        echo "refused: $graph | $folders | $includes"; printf '%s\n' "$out"; fails=1
      fi;;
  esac
done <<'CASES'
refused|run>core|core=engine/core;run=engine/core/run||folder: engine/core (core) holds engine/core/run (run)
refused|draw>text|text=engine/ui;draw=engine/ui||folder: engine/ui (text) holds engine/ui (draw)
refused|gfx>core|core=engine/core;gfx=engine/gfx|engine/core/a.cpp>engine/gfx/b.h|include: engine/core/a.cpp (core, on the floor of engine/core) includes engine/gfx/b.h (gfx), which core does not stand on
refused|run>core;run>gfx|core=engine/core;run=engine/core/run;gfx=engine/gfx|engine/core/run/f.cpp>engine/gfx/g.h|include: engine/core/run/f.cpp (run, on the floor of engine/core) includes engine/gfx/g.h (gfx), which core does not stand on
refused|screens>content;play>screens;play>content|content=game/content;screens=game/screens;play=game/play|game/screens/u.cpp>game/play/rows.h|include: game/screens/u.cpp (screens, on the floor of game/screens) includes game/play/rows.h (play), which screens does not stand on
refused|ship>common;screens>common|common=game/common;ship=game/ship;screens=game/screens|game/ship/s.cpp>game/screens/m.h|include: game/ship/s.cpp (ship, on the floor of game/ship) includes game/screens/m.h (screens), which ship does not stand on
refused|gfx>crunch;gfx>assets|gfx=engine/gfx;crunch=engine/gfx/crunch;assets=engine/assets|engine/gfx/crunch/c.cpp>engine/assets/x.h|include: engine/gfx/crunch/c.cpp (crunch, on the floor of engine/gfx) includes engine/assets/x.h (assets), which crunch does not stand on
passes|core>math|core=engine/core;math=engine/core/math|engine/core/math/v.h>engine/core/types.h;engine/core/a.cpp>engine/core/math/v.h|
passes|run>gfx;gfx>core|core=engine/core;gfx=engine/gfx;run=engine/run|engine/run/f.cpp>engine/gfx/g.h;engine/gfx/g.h>engine/core/t.h;engine/run/f.cpp>engine/core/t.h|
passes|play>rows;screens>rows|rows=game/content;screens=game/screens;play=game/play|game/screens/u.cpp>game/content/rows.h;game/play/p.cpp>game/content/rows.h|
passes|core>kernel|core=engine/core|engine/core/a.cpp>platform/kernel/k.h;engine/core/a.cpp>engine/core/deep/b.h|
passes|charts>content|content=game/content|game/content/q.cpp>game/content/chart.h|
passes|uix>ui|ui=engine/ui;uix=engine/uix|engine/ui/a.cpp>engine/ui/b.h;engine/uix/c.cpp>engine/ui/b.h|
CASES
[ $fails -eq 0 ] && echo ok
exit $fails
