#!/bin/sh
# Training benchmark: orvel-learn on a BIO training file at several thread
# counts. For each count it prints the command, the reading time, the
# iterations run, the seconds per iteration and the peak memory.
#
# usage: bench/train_bench.sh [BUILD_DIR [TRAIN_FILE [MAXITER [THREADS...]]]]
#   BUILD_DIR   a Release build (default build-rel)
#   TRAIN_FILE  default ../shared/corpus/msra/train.bio
#   MAXITER     iteration cap, 0 for no cap (default 0)
#   THREADS     thread counts (default 1 2 4 8)
#
# The seconds per iteration leave out the writing of the model: a run with
# -m 0 measures that, and it is subtracted from each run's training time.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-rel}
train=${2:-$here/../shared/corpus/msra/train.bio}
maxiter=${3:-0}
[ $# -gt 3 ] && shift 3 || set -- 1 2 4 8
threads=${*:-1 2 4 8}
learn=$build/orvel-learn
work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-train-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Templates are stored in the model but produce no feature; the model name
# ending in sra3ne selects the msra feature set.
printf 'U\n' > "$work/templ"
model=$work/model-msra3ne

# Seconds on the n-th "Done!" line of a run's output.
done_time() { sed -n 's/^Done!\([0-9.]*\) s$/\1/p' "$1" | sed -n "${2}p"; }

run() {
  p=$1 m=$2
  /usr/bin/time -v "$learn" -p "$p" -m "$m" "$work/templ" "$train" "$model" \
    > "$work/out" 2> "$work/time"
}

run 1 0
save=$(done_time "$work/out" 2)

cap=$maxiter
[ "$cap" = 0 ] && cap=100000
echo "corpus: $train"
echo "$(grep '^Number of sentences' "$work/out"); $(grep '^Number of features' "$work/out")"
echo "model writing: $save s"
for p in $threads; do
  echo
  echo "\$ /usr/bin/time -v orvel-learn -p $p -m $cap templ $(basename "$train") model-msra3ne"
  run "$p" "$cap"
  iters=$(grep -c '^iter=' "$work/out")
  reading=$(done_time "$work/out" 1)
  training=$(done_time "$work/out" 2)
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  echo "threads=$p reading=${reading} s iterations=$iters training=${training} s" \
       "per_iteration=$(echo "$training $save $iters" | awk '{printf "%.3f", ($1 - $2) / $3}') s" \
       "peak_rss=$((peak / 1024)) MB"
  echo "last: $(grep '^iter=' "$work/out" | tail -1)"
done
