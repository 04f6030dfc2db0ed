# Sourced by the scripts that empty a folder they were given (Debian roots, sysroots, runtimes,
# fuzz seeds): a folder anyone may have named, their checkout, their home or a link to it.
# Both functions take a path as named, never following a symbolic link.

# absolute_as_named PATH: PATH made absolute and without . or .., its links left as they are.
absolute_as_named () {
    local path=$1
    [[ $path = /* ]] || path=$PWD/$path
    realpath -m -s "$path"
}

# own_folder DIR MARKER...: returns when DIR is missing, an empty folder, or a folder holding
# one of the MARKERs (which the script writes before it fills the folder, so that a run stopped
# half-way leaves it recognised); else says why in one line and exits 2.
own_folder () {
    local dir=$1 marker why=
    shift
    if [ -L "$dir" ]; then
        why="is a symbolic link"
    elif [ -e "$dir" ] && [ ! -d "$dir" ]; then
        why="is not a folder"
    elif [ -e "$dir" ] && [ -n "$(find "$dir" -mindepth 1 -maxdepth 1 -print -quit)" ]; then
        why="holds files this script did not put there"
        for marker; do [ ! -e "$dir/$marker" ] || why=; done
    fi
    [ -z "$why" ] && return 0
    echo "$(basename "$0"): $dir $why; name a new or empty folder, or one made by this script" >&2
    exit 2
}
