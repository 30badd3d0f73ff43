#!/usr/bin/env bash
# The README and the documents under docs/ name files and folders of this repository; a file
# moved or renamed leaves them pointing at nothing. Every repository path they name (in
# backticks, code blocks or links) must exist, and the README must stay short enough to read
# on one screen's worth of scrolling (8 KiB).
#   doc_paths_test.sh REPO_ROOT
set -euo pipefail
root=${1:?usage: doc_paths_test.sh REPO_ROOT}
cd "$root"
status=0

size=$(wc -c < README.md)
if [ "$size" -gt 8192 ]; then
    echo "README.md is $size bytes, more than 8192"
    status=1
fi

docs=(README.md)
for f in docs/*.md; do [ -e "$f" ] && docs+=("$f"); done
[ ${#docs[@]} -gt 1 ] || { echo "no document under docs/"; status=1; }

# A path starts at one of the repository's top folders and runs until a character that no
# path here uses. Build products (build/...) and run folders are not in the repository.
prefix='(src|tests|scripts|docs|bench|tools|resources|package|cmake|\.ci)/'
missing=0
for doc in "${docs[@]}"; do
    while IFS= read -r path; do
        # Trailing punctuation of the sentence is not part of the path.
        path=${path%%[.,:;)]}
        path=${path%%[.,:;)]}
        # A pattern (tests/padbridge/e2e/*.case) must match at least one file.
        if [[ $path == *'*'* ]]; then
            compgen -G "$path" > /dev/null && continue
        elif [ -e "$path" ]; then
            continue
        fi
        echo "$doc: no such path: $path"
        missing=1
    done < <(grep -oE "(^|[^A-Za-z0-9_./-])$prefix[A-Za-z0-9_./*+-]*" "$doc" \
             | sed -E 's/^[^A-Za-z.]//' | sort -u)
done
[ $missing -eq 0 ] || status=1
exit $status
