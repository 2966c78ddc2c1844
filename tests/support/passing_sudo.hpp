// A sudo stand-in script that knows one password (the file "password" in
// TREL_STANDIN_DIR; "nopasswd" there lets -n through) and, unlike the shared
// stand-in, hands the rest of its standard input on to the command, as the
// real one does.
#pragma once

namespace trel::testing {

inline constexpr const char* kPassingSudo = R"SH(dir=$TREL_STANDIN_DIR
n=$(grep -c '^sudo' "$TREL_STANDIN_LOG")
in="$TREL_STANDIN_STDIN/sudo.$n.stdin"
case "$1" in
  -n) shift
      if [ -f "$dir/nopasswd" ]; then exec "$@" <"$in"; fi
      echo "sudo: a password is required" >&2; exit 1 ;;
  -S) shift 3
      if [ "$(head -n 1 "$in")" = "$(cat "$dir/password")" ]; then
        [ "$1" = -v ] && exit 0
        tail -n +2 "$in" | "$@"; exit $?
      fi
      echo "Sorry, try again." >&2
      exit 1 ;;
esac
exit 1
)SH";

}  // namespace trel::testing
