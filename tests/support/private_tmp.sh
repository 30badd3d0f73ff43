# Sourced by the whole-program tests inside their own mount namespace (unshare --mount):
# private_tmp PATH... gives the run a /tmp of its own and binds back, at its own place, each
# given path that lives under /tmp (a build tree or a clone there). Fails with 90.
private_tmp() {
    mount --rbind /tmp /mnt || return 90
    mount -t tmpfs tmpfs /tmp || return 90
    for path in "$@"; do
        case $path in /tmp/?*) ;; *) continue ;; esac
        first=${path#/tmp/}
        first=${first%%/*}
        [ -e "/tmp/$first" ] && continue
        mkdir "/tmp/$first" && mount --rbind "/mnt/$first" "/tmp/$first" || return 90
    done
}
