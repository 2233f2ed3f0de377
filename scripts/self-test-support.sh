# Shared by the self-tests of the tree checks (check-layers.sh,
# check-parallel.sh, check-interface-ids.sh, check-function-length.sh):
# planting files in a temporary tree and judging what a check printed for one
# planted fault. Sourced, not run.

# plant ROOT PATH TEXT: writes TEXT and a newline to ROOT/PATH.
plant() {
    mkdir -p "$(dirname "$1/$2")"
    printf '%s\n' "$3" >"$1/$2"
}

# refused_once STATUS OUT FILE WHAT: true when the check failed (STATUS is
# not 0) with one message only, naming line 2 of FILE, where the planted
# fault stands; otherwise says what went wrong with WHAT and is false.
refused_once() {
    local status=$1 out=$2 file=$3 what=$4
    if ((status == 0)); then
        echo "self-test: $what was not refused"
        return 1
    fi
    if [[ $out != *"$file:2:"* ]]; then
        echo "self-test: the refusal of $what does not name $file:2:"
        echo "$out"
        return 1
    fi
    if [[ $(wc -l <<<"$out") -ne 1 ]]; then
        echo "self-test: more than $what was refused:"
        echo "$out"
        return 1
    fi
}

# finish_self_test FAILURES SUMMARY: the self-test's last line and status.
finish_self_test() {
    if (($1)); then
        echo "self-test: $1 failure(s)"
        return 1
    fi
    echo "self-test: $2"
}
