# Sourced by shell tests (bash). hot_journal DB NAME: gives the SQLite database DB a hot rollback
# journal, as a transaction cut short leaves it (a header without pages), whose tail names the
# super-journal NAME (none when NAME is empty). SQLite, rolling it back, opens NAME and deletes it.

# be32 N: N as four big-endian bytes.
be32() {
    printf "\\x$(printf %02x $(($1 >> 24 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))"
    printf "\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"
}

hot_journal() {
    local db=$1 name=$2 pages page_size sum=0 byte LC_ALL=C
    page_size=$(sqlite3 "$db" "PRAGMA page_size;") || return 1
    pages=$(( $(stat -c %s "$db") / page_size ))
    for byte in $(printf %s "$name" | od -An -v -tu1); do sum=$((sum + byte)); done
    {
        # The header: magic, no page records, nonce, the database's pages, sector and page size.
        printf '\xd9\xd5\x05\xf9\x20\xa1\x63\xd7'
        be32 0
        be32 1
        be32 "$pages"
        be32 512
        be32 "$page_size"
        head -c $((512 - 28)) /dev/zero
        [ -n "$name" ] || return 0
        # The super-journal record: the lock-byte page's number, the name, its length and
        # checksum, the magic.
        be32 $((0x40000000 / page_size + 1))
        printf %s "$name"
        be32 ${#name}
        be32 $((sum & 0xffffffff))
        printf '\xd9\xd5\x05\xf9\x20\xa1\x63\xd7'
    } > "$db-journal"
}
