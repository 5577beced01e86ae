# Sourced by the end-to-end scripts once they have set build (the build tree)
# and name (their artifacts' folder): the tree's test environment, the
# checks, and the paths every such script uses.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$build/testenv/env.sh"
export MARLOWVANE_BUILD_DIR=$build
source "$root/tests/support/checks.sh"
unixRoot=$MARLOWVANE_TEST_UNIX_ROOT
artifacts="$build/artifacts/$name"
prefix="$build/wine/prefix/drive_c"
desktopLink="$prefix/users/root/Desktop/Marlowvane.lnk"
programsLink="$prefix/ProgramData/Microsoft/Windows/Start Menu/Programs/Marlowvane.lnk"
