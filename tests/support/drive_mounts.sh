# Sourced by the script tests that hand drives to the library thread (`dbctl run`): the library
# sets up only a drive that is a file system of its own (the mount table lists its folder, which
# lies on another file system than its parent), so each drive folder of these tests is a tmpfs,
# mounted in a mount namespace of the test's own.
#
#   in_mount_namespace "$0" "$@"   the first thing: the script again, inside a mount namespace of
#                                  its own (as root, or as root of a user namespace); 77 (a skip)
#                                  where none can be had
#   drive_dirs FOLDER...           each folder made and mounted (one mounted already stays)
#   drive_copy FROM DRIVE          DRIVE made and mounted, holding a copy of the folder FROM
#   drives_gone FOLDER             every drive mounted at or below FOLDER unmounted (before rm -rf)
# shellcheck shell=sh

in_mount_namespace() {
    [ "${DRIVE_MOUNT_NAMESPACE:-}" = 1 ] && return 0
    script=$1
    shift
    if unshare --mount true 2> /dev/null; then
        DRIVE_MOUNT_NAMESPACE=1 exec unshare --mount "$script" "$@"
    elif unshare --map-root-user --mount true 2> /dev/null; then
        DRIVE_MOUNT_NAMESPACE=1 exec unshare --map-root-user --mount "$script" "$@"
    fi
    echo "SKIP: no mount namespace of its own, where the test's drives can be file systems"
    exit 77
}

drive_dirs() {
    for drive_dir in "$@"; do
        mkdir -p "$drive_dir" || return 1
        mountpoint -q "$drive_dir" && continue
        mount -t tmpfs -o mode=0755 drive "$drive_dir" || return 1
    done
}

drive_copy() {
    drive_dirs "$2" && cp -a "$1/." "$2/"
}

drives_gone() {
    [ -e "$1" ] || return 0
    # Deepest first: a drive may hold another's mount point.
    findmnt -rn -o TARGET | grep -F -- "$(cd "$1" && pwd -P)" | sort -r | while read -r target; do
        umount -l "$target"
    done
}
