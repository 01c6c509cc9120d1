#!/usr/bin/env bash
# Kill trials: `kelvane-cli optimize` killed with SIGKILL at random moments over a folder of
# real meshes, and after every kill each file must be byte for byte its original or the
# output of a run that was let finish, must load (`kelvane-cli info`), and the next run
# must remove the temporaries left and finish the job.
#
#   scripts/kill-trials.sh [-c CLI] [-n TRIALS] [-r COPIES] [-d DIR] [-- EXTRA OPTIONS...]
#
# CLI defaults to build/kelvane-cli, TRIALS to 100, COPIES (copies of the old-edition
# corpus, each in a sub-folder of its own) to 20, DIR (where the folders are made; put it
# on the file system to test) to build/kill-trials. The job count varies over 1, 2 and 4.
# EXTRA options go to every optimize run (e.g. --no-sync). Ends with one line of figures
# and status 1 when any file was found damaged. After the mesh trials in place come archive
# trials, trials with --backup (a restore without --force after every kill), with --output
# (the re-run must leave the finished run's output) and of two runs over one folder; each
# set has its own count (KELVANE_KILL_*_TRIALS, see its section).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=$root/build/kelvane-cli
trials=100
copies=20
dir=$root/build/kill-trials
while getopts "c:n:r:d:" opt; do
  case $opt in
    c) cli=$(realpath "$OPTARG") ;;
    n) trials=$OPTARG ;;
    r) copies=$OPTARG ;;
    d) dir=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift
extra=("$@")
corpus=${KELVANE_CORPUS:-$root/../shared/corpus}/le
[ -x "$cli" ] || { echo "no program at $cli" >&2; exit 2; }
[ -d "$corpus" ] || { echo "no corpus at $corpus (set KELVANE_CORPUS)" >&2; exit 2; }

rm -rf "$dir"
mkdir -p "$dir/master/meshes"
for ((c = 0; c < copies; ++c)); do
  sub=$dir/master/meshes/f$((100 + c))
  mkdir -p "$sub"
  cp "$corpus"/*.nif "$sub/"
done
chmod -R u+w "$dir/master"
files=$(cd "$dir/master" && find meshes -type f -name '*.nif' | sort)
count=$(echo "$files" | wc -l)

# The expected outputs, from a run let finish on a copy.
cp -r "$dir/master" "$dir/expected"
(cd "$dir/expected" && "$cli" optimize meshes --no-log -q "${extra[@]}")
(cd "$dir/master" && sha256sum $files) > "$dir/old.sums"
(cd "$dir/expected" && sha256sum $files) > "$dir/new.sums"
(cd "$dir/expected" && "$cli" info $files > /dev/null) || { echo "an expected output does not load" >&2; exit 1; }
(cd "$dir/master" && "$cli" info $files > /dev/null) || { echo "an original does not load" >&2; exit 1; }
declare -A oldSum newSum
while read -r sum name; do oldSum[$name]=$sum; done < "$dir/old.sums"
while read -r sum name; do newSum[$name]=$sum; done < "$dir/new.sums"

# How long a whole run takes with each job count: kills are spread over that time (and
# it shrinks whenever a run ends before its kill).
declare -A span
for jobs in 1 2 4; do
  rm -rf "$dir/work"; cp -r "$dir/master" "$dir/work"
  start=$(date +%s%N)
  (cd "$dir/work" && "$cli" optimize meshes --no-log -q -j "$jobs" "${extra[@]}")
  span[$jobs]=$(( ($(date +%s%N) - start) / 1000000 ))
done

checked=0 damaged=0 unloadable=0 leftover=0 notRemoved=0 finishedBeforeKill=0
newTotal=0 oldTotal=0 mixed=0
for ((t = 1; t <= trials; ++t)); do
  jobs=$(( 1 << (t % 3) ))
  rm -rf "$dir/work"; cp -r "$dir/master" "$dir/work"
  sync -f "$dir/work" 2> /dev/null || sync
  delay=$(( RANDOM * (span[$jobs] * 11 / 10 + 1) / 32768 ))
  (cd "$dir/work" && exec "$cli" optimize meshes --no-log -q -j "$jobs" "${extra[@]}") &
  pid=$!
  sleep "$(printf '0.%03d' $((delay % 1000)))"
  sleep $((delay / 1000))
  if ! kill -KILL "$pid" 2> /dev/null; then
    # The run was quicker than its span: later kills of this job count come sooner.
    finishedBeforeKill=$((finishedBeforeKill + 1))
    span[$jobs]=$(( span[$jobs] * 8 / 10 ))
  fi
  wait "$pid" 2> /dev/null || true

  # Every file its old bytes or its new ones.
  (cd "$dir/work" && sha256sum $files) > "$dir/now.sums"
  old=0 new=0
  while read -r sum name; do
    if [ "$sum" = "${oldSum[$name]}" ]; then old=$((old + 1))
    elif [ "$sum" = "${newSum[$name]}" ]; then new=$((new + 1))
    else damaged=$((damaged + 1)); echo "trial $t: $name is neither old nor new" >&2
    fi
  done < "$dir/now.sums"
  checked=$((checked + count))
  oldTotal=$((oldTotal + old)); newTotal=$((newTotal + new))
  [ "$old" -gt 0 ] && [ "$new" -gt 0 ] && mixed=$((mixed + 1))
  if ! (cd "$dir/work" && "$cli" info $files > "$dir/info.txt"); then
    unloadable=$((unloadable + $(grep -vc ': loaded (result 0)' "$dir/info.txt" || true)))
    echo "trial $t: a file does not load" >&2
  fi
  temps=$(find "$dir/work" -name '.kelvane-save-??????' | wc -l)
  leftover=$((leftover + temps))

  # The next run removes the temporaries and finishes the job.
  (cd "$dir/work" && "$cli" optimize meshes --no-log -q -j 4 "${extra[@]}" > /dev/null 2>&1) || true
  if [ "$(find "$dir/work" -name '.kelvane-save-??????' | wc -l)" -ne 0 ]; then
    notRemoved=$((notRemoved + 1)); echo "trial $t: temporaries left after the next run" >&2
  fi
  if ! (cd "$dir/work" && sha256sum --quiet -c "$dir/new.sums" > /dev/null 2>&1); then
    damaged=$((damaged + 1)); echo "trial $t: the next run did not finish the job" >&2
  fi
done
rm -rf "$dir/work"

echo "kill trials (${extra[*]:-durable saves}): $trials trials over $count files, $checked files checked;" \
     "failures: $damaged damaged, $unloadable not loadable, $notRemoved trials with temporaries the next run" \
     "left; after the kills $oldTotal files old and $newTotal new, $mixed trials with both, $leftover" \
     "temporaries left (removed by the next run), $finishedBeforeKill runs done before their kill"
mesh_status=0
{ [ "$damaged" -eq 0 ] && [ "$unloadable" -eq 0 ] && [ "$notRemoved" -eq 0 ]; } || mesh_status=1

# ---- Archive rewrites ------------------------------------------------------------------
# The same over a mod of archives converted to the Special Edition: the corpus's old-edition
# archives and a larger one packed from their entries (copies of them), so that kills land
# inside a rewrite. After every kill each archive must be its old bytes or the finished
# run's, and pass `archive check`; the next run must remove the temporaries and finish.
# KELVANE_KILL_ARCHIVE_TRIALS sets how many (default 20; 0 leaves them out).
archive_kill_trials() {
  local trials=${KELVANE_KILL_ARCHIVE_TRIALS:-20} copies=${KELVANE_KILL_ARCHIVE_COPIES:-12}
  local archives=${KELVANE_CORPUS:-$root/../shared/corpus}/archives/le
  [ "$trials" -gt 0 ] || return 0
  [ -d "$archives" ] || { echo "no archives at $archives; archive trials left out" >&2; return 0; }
  local a=$dir/archives
  rm -rf "$a" && mkdir -p "$a/master/mod" "$a/stage"
  cp "$archives"/*.bsa "$a/master/mod/" && chmod u+w "$a/master/mod/"*.bsa
  "$cli" archive extract "$archives/Cheese Mod.bsa" "$a/one" > /dev/null
  for ((c = 0; c < copies; ++c)); do mkdir -p "$a/stage/meshes/c$c" && cp -r "$a/one/meshes/." "$a/stage/meshes/c$c/"; done
  cp -r "$a/one/sound" "$a/one/textures" "$a/stage/"
  "$cli" archive pack "$a/stage" "$a/master/mod/Big Mod.bsa" --target le --embed-names > /dev/null
  local names=("Big Mod.bsa" "Cheese Mod.bsa" "Plain Mod.bsa")
  cp -r "$a/master" "$a/expected"
  (cd "$a/expected" && "$cli" optimize mod --target sse --no-log -q)
  local -A old new
  local n sum
  for n in "${names[@]}"; do
    old[$n]=$(sha256sum < "$a/master/mod/$n"); new[$n]=$(sha256sum < "$a/expected/mod/$n")
  done
  rm -rf "$a/work" && cp -r "$a/master" "$a/work"
  local start span
  start=$(date +%s%N)
  (cd "$a/work" && "$cli" optimize mod --target sse --no-log -q -j 2)
  span=$(( ($(date +%s%N) - start) / 1000000 ))
  local t pid delay bad=0 olds=0 news=0 temps=0 left=0 early=0
  for ((t = 1; t <= trials; ++t)); do
    rm -rf "$a/work" && cp -r "$a/master" "$a/work"
    delay=$(( RANDOM * (span * 11 / 10 + 1) / 32768 ))
    (cd "$a/work" && exec "$cli" optimize mod --target sse --no-log -q -j $(( 1 + t % 2 ))) &
    pid=$!
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    sleep $((delay / 1000))
    kill -KILL "$pid" 2> /dev/null || early=$((early + 1))
    wait "$pid" 2> /dev/null || true
    for n in "${names[@]}"; do
      sum=$(sha256sum < "$a/work/mod/$n")
      if [ "$sum" = "${old[$n]}" ]; then olds=$((olds + 1))
      elif [ "$sum" = "${new[$n]}" ]; then news=$((news + 1))
      else bad=$((bad + 1)); echo "archive trial $t: $n is neither old nor new" >&2
      fi
      "$cli" archive check "$a/work/mod/$n" > /dev/null || { bad=$((bad + 1)); echo "archive trial $t: $n fails its check" >&2; }
    done
    temps=$((temps + $(find "$a/work" -name '.kelvane-save-??????' | wc -l)))
    (cd "$a/work" && "$cli" optimize mod --target sse --no-log -q > /dev/null 2>&1) || true
    [ "$(find "$a/work" -name '.kelvane-save-??????' | wc -l)" -eq 0 ] || { left=$((left + 1)); echo "archive trial $t: temporaries left" >&2; }
    for n in "${names[@]}"; do
      [ "$(sha256sum < "$a/work/mod/$n")" = "${new[$n]}" ] || { bad=$((bad + 1)); echo "archive trial $t: the next run did not finish $n" >&2; }
    done
  done
  rm -rf "$a/work"
  echo "archive kill trials: $trials trials over ${#names[@]} archives; failures: $bad damaged or unfinished," \
       "$left with temporaries the next run left; after the kills $olds archives old and $news new, $temps" \
       "temporaries left (removed by the next run), $early runs done before their kill"
  [ "$bad" -eq 0 ] && [ "$left" -eq 0 ]
}
archive_status=0
archive_kill_trials || archive_status=1

# ---- Backed-up runs, restored after every kill --------------------------------------------
# In place with --backup, killed at random; after every kill the backup must give every file
# back without --force (a kill between recording new bytes and their rename included), and
# when no backup was made yet, no file may have been rewritten.
# KELVANE_KILL_BACKUP_TRIALS sets how many (default a quarter of TRIALS; 0 leaves them out).
backup_kill_trials() {
  local trials=${KELVANE_KILL_BACKUP_TRIALS:-$(( trials / 4 ))}
  [ "$trials" -gt 0 ] || return 0
  local t jobs delay pid early=0 bad=0 restored=0 untouched=0 refused=0 olds=0 news=0 sum name start
  # A backed-up run copies and records every original first: its own spans.
  local -A bspan
  for jobs in 1 2 4; do
    rm -rf "$dir/work" "$dir/bk"; cp -r "$dir/master" "$dir/work"
    start=$(date +%s%N)
    (cd "$dir/work" && "$cli" optimize meshes --backup "$dir/bk" --no-log -q -j "$jobs" "${extra[@]}")
    bspan[$jobs]=$(( ($(date +%s%N) - start) / 1000000 ))
  done
  for ((t = 1; t <= trials; ++t)); do
    jobs=$(( 1 << (t % 3) ))
    rm -rf "$dir/work" "$dir/bk"; cp -r "$dir/master" "$dir/work"
    delay=$(( RANDOM * (bspan[$jobs] * 11 / 10 + 1) / 32768 ))
    (cd "$dir/work" && exec "$cli" optimize meshes --backup "$dir/bk" --no-log -q -j "$jobs" "${extra[@]}") &
    pid=$!
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    sleep $((delay / 1000))
    kill -KILL "$pid" 2> /dev/null || early=$((early + 1))
    wait "$pid" 2> /dev/null || true
    (cd "$dir/work" && sha256sum $files) > "$dir/now.sums"
    while read -r sum name; do
      if [ "$sum" = "${oldSum[$name]}" ]; then olds=$((olds + 1))
      elif [ "$sum" = "${newSum[$name]}" ]; then news=$((news + 1))
      else bad=$((bad + 1)); echo "backup trial $t: $name is neither old nor new" >&2
      fi
    done < "$dir/now.sums"
    if [ -e "$dir/bk/kelvane-backup.txt" ]; then
      if ! "$cli" restore "$dir/bk" -q > "$dir/restore.txt" 2>&1; then
        refused=$((refused + 1)); echo "backup trial $t: restore failed: $(head -3 "$dir/restore.txt")" >&2
      fi
      restored=$((restored + 1))
    else
      untouched=$((untouched + 1))
    fi
    if ! (cd "$dir/work" && sha256sum --quiet -c "$dir/old.sums" > /dev/null 2>&1); then
      bad=$((bad + 1)); echo "backup trial $t: not every file is its original after the restore" >&2
    fi
  done
  rm -rf "$dir/work" "$dir/bk"
  echo "backup kill trials: $trials trials over $count files; failures: $bad damaged or not restored, $refused" \
       "restores that refused or failed (no --force); $restored restores, $untouched kills before any backup;" \
       "after the kills $olds files old and $news new; $early runs done before their kill"
  [ "$bad" -eq 0 ] && [ "$refused" -eq 0 ]
}

# ---- Runs into an output folder -----------------------------------------------------------
# With --output, killed at random; after every kill each file in the output folder is absent
# or complete, and the re-run leaves the output folder exactly the finished run's: no
# temporaries, nothing missing, nothing else.
# KELVANE_KILL_OUTPUT_TRIALS sets how many (default a quarter of TRIALS; 0 leaves them out).
output_kill_trials() {
  local trials=${KELVANE_KILL_OUTPUT_TRIALS:-$(( trials / 4 ))}
  [ "$trials" -gt 0 ] || return 0
  rm -rf "$dir/work" "$dir/out" "$dir/out-expected"; cp -r "$dir/master" "$dir/work"
  (cd "$dir/work" && "$cli" optimize meshes --output "$dir/out-expected" --no-log -q "${extra[@]}")
  (cd "$dir/out-expected" && find . -type f | sort | xargs -d '\n' sha256sum) > "$dir/out.sums"
  local -A outSum
  local sum name
  while read -r sum name; do outSum[$name]=$sum; done < "$dir/out.sums"
  local t jobs delay pid early=0 bad=0 partial=0 temps=0 notClean=0 present=0
  for ((t = 1; t <= trials; ++t)); do
    jobs=$(( 1 << (t % 3) ))
    rm -rf "$dir/out"
    delay=$(( RANDOM * (span[$jobs] * 11 / 10 + 1) / 32768 ))
    (cd "$dir/work" && exec "$cli" optimize meshes --output "$dir/out" --no-log -q -j "$jobs" "${extra[@]}") &
    pid=$!
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    sleep $((delay / 1000))
    kill -KILL "$pid" 2> /dev/null || early=$((early + 1))
    wait "$pid" 2> /dev/null || true
    if [ -d "$dir/out" ]; then
      temps=$((temps + $(find "$dir/out" -name '.kelvane-save-??????' | wc -l)))
      while read -r sum name; do
        present=$((present + 1))
        [ "$sum" = "${outSum[$name]:-}" ] || { partial=$((partial + 1)); echo "output trial $t: $name is not complete" >&2; }
      done < <(cd "$dir/out" && find . -type f ! -name '.kelvane-save-??????' | sort | xargs -r -d '\n' sha256sum)
    fi
    (cd "$dir/work" && "$cli" optimize meshes --output "$dir/out" --no-log -q -j 4 "${extra[@]}" > /dev/null 2>&1) || true
    if ! diff -q <(cd "$dir/out" && find . -type f | sort | xargs -d '\n' sha256sum) "$dir/out.sums" > /dev/null; then
      notClean=$((notClean + 1)); echo "output trial $t: the re-run did not leave the finished run's output" >&2
    fi
    if ! (cd "$dir/work" && sha256sum --quiet -c "$dir/old.sums" > /dev/null 2>&1); then
      bad=$((bad + 1)); echo "output trial $t: an input file changed" >&2
    fi
  done
  rm -rf "$dir/work" "$dir/out" "$dir/out-expected"
  echo "output kill trials: $trials trials over $count files; failures: $partial incomplete output files," \
       "$notClean outputs the re-run did not make exactly the finished run's, $bad inputs changed; after the kills" \
       "$present output files complete, $temps temporaries in the output (removed by the re-run); $early runs done" \
       "before their kill"
  [ "$partial" -eq 0 ] && [ "$notClean" -eq 0 ] && [ "$bad" -eq 0 ]
}

# ---- Two runs over one folder ---------------------------------------------------------------
# A second run started over the folder while the first one works on it: it must say the folder
# is busy and touch nothing, or (started once the first had ended) find nothing to do; the
# first one finishes every file, and no temporary is left.
# KELVANE_KILL_CONCURRENT_TRIALS sets how many (default a quarter of TRIALS; 0 leaves them out).
concurrent_trials() {
  local trials=${KELVANE_KILL_CONCURRENT_TRIALS:-$(( trials / 4 ))}
  [ "$trials" -gt 0 ] || return 0
  local t jobs delay first second busy=0 after=0 bad=0 statusA statusB
  for ((t = 1; t <= trials; ++t)); do
    jobs=$(( 1 << (t % 3) ))
    rm -rf "$dir/work"; cp -r "$dir/master" "$dir/work"
    delay=$(( RANDOM * (span[$jobs] + 1) / 32768 ))
    (cd "$dir/work" && exec "$cli" optimize meshes --no-log -q -j "$jobs" "${extra[@]}" > "$dir/first.txt" 2>&1) &
    first=$!
    sleep "$(printf '0.%03d' $((delay % 1000)))"
    sleep $((delay / 1000))
    statusB=0
    (cd "$dir/work" && "$cli" optimize meshes --no-log -q -j "$jobs" "${extra[@]}" > "$dir/second.txt" 2>&1) || statusB=$?
    statusA=0
    wait "$first" || statusA=$?
    if [ "$statusB" -ne 0 ] && grep -q "is being written by another run of Kelvane" "$dir/second.txt"; then
      busy=$((busy + 1))
    elif [ "$statusB" -eq 0 ]; then
      after=$((after + 1))
    else
      bad=$((bad + 1)); echo "concurrent trial $t: the second run failed: $(head -3 "$dir/second.txt")" >&2
    fi
    [ "$statusA" -eq 0 ] || { bad=$((bad + 1)); echo "concurrent trial $t: the first run failed: $(head -3 "$dir/first.txt")" >&2; }
    [ "$(find "$dir/work" -name '.kelvane-save-??????' | wc -l)" -eq 0 ] || { bad=$((bad + 1)); echo "concurrent trial $t: temporaries left" >&2; }
    (cd "$dir/work" && sha256sum --quiet -c "$dir/new.sums" > /dev/null 2>&1) || { bad=$((bad + 1)); echo "concurrent trial $t: not every file converted" >&2; }
  done
  rm -rf "$dir/work"
  echo "concurrent runs: $trials trials over $count files; failures: $bad; the second run said the folder was" \
       "busy $busy times and ran after the first $after times"
  [ "$bad" -eq 0 ]
}

robust_status=0
backup_kill_trials || robust_status=1
output_kill_trials || robust_status=1
concurrent_trials || robust_status=1
exit $(( mesh_status | archive_status | robust_status ))
