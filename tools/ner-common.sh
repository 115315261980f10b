# shellcheck shell=bash
# Shared by build-ner-models and evaluate-ner; sourced, not run.

NER_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NER_BUILD=${NER_BUILD_DIR:-$NER_ROOT/build}
# The scripts change directory (into a model directory, say): a build
# directory given relative to where they were started is made absolute.
case $NER_BUILD in /*) ;; *) NER_BUILD=$PWD/$NER_BUILD ;; esac

ner_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The corpus lives beside the repository. A linked worktree sits elsewhere,
# so it also looks beside the main checkout.
ner_default_corpus() {
  local dir=$NER_ROOT/../shared/corpus common
  if [ ! -d "$dir" ] &&
    common=$(git -C "$NER_ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) &&
    [ -d "$(dirname "$common")/../shared/corpus" ]; then
    dir=$(dirname "$common")/../shared/corpus
  fi
  (cd "$dir" 2>/dev/null && pwd) || echo "$dir"
}

ner_absolute() {
  (cd "$1" && pwd)
}

ner_source_of() {
  case $1 in
    orvel-learn) echo tools/orvel_learn_main.cpp ;;
    orvel-test) echo tools/orvel_test_main.cpp ;;
    mivolo) echo recogniser/main.cpp ;;
    *) echo "tools/${1//-/_}.cc" ;;
  esac
}

# Builds the named programs, configuring the build directory on first use.
# The build output goes to a log that is shown only when the build fails.
# NER_SKIP_BUILD=1 uses the programs already in the build directory.
ner_build() {
  local t
  if [ "${NER_SKIP_BUILD:-0}" != 1 ]; then
    for t in "$@"; do
      [ -f "$NER_ROOT/$(ner_source_of "$t")" ] ||
        ner_die "this checkout has no $t ($(ner_source_of "$t") is missing)"
    done
    mkdir -p "$NER_BUILD"
    local log=$NER_BUILD/ner-tools-build.log
    if [ ! -f "$NER_BUILD/CMakeCache.txt" ]; then
      echo "configuring $NER_BUILD (Release)"
      cmake -S "$NER_ROOT" -B "$NER_BUILD" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 ||
        { cat "$log" >&2; ner_die "cmake configure failed"; }
    elif grep -q '^CMAKE_BUILD_TYPE:STRING=Debug$' "$NER_BUILD/CMakeCache.txt"; then
      echo "note: $NER_BUILD is a Debug build; training and tagging run much" \
        "slower than in Release (NER_BUILD_DIR selects another build directory)" >&2
    fi
    echo "building $* in $NER_BUILD"
    cmake --build "$NER_BUILD" -j "$(nproc)" --target "$@" >"$log" 2>&1 ||
      { tail -n 40 "$log" >&2; ner_die "build failed (full log: $log)"; }
  fi
  for t in "$@"; do
    [ -x "$NER_BUILD/$t" ] || ner_die "no program $NER_BUILD/$t"
  done
}

# Model file names: the recogniser and the trainer pick each standard's
# geometry and feature set from these endings.
ner_model_suffix() {
  case $1 in
    msra) echo msra3ne ;;
    velka) echo velka3ne ;;
    *) ner_die "unknown standard '$1' (msra or velka)" ;;
  esac
}
