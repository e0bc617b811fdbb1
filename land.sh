set -e
cd /work/wt/me
git rebase -q main
export CCACHE_DIR=$HOME/.cache/ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
cmake --build build/main -j4 > /tmp/me_land_build.log 2>&1
(cd build/main && ctest -j4 --output-on-failure > /tmp/me_land_ctest.log 2>&1)
cd /work/main && git merge -q --ff-only me
