# Sourced by the install checks.
# poll SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds; fails once
# SECONDS have passed.
poll() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
