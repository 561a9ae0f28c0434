# cmake -DBUILD=<build dir> -DSOURCE=<source dir> -P check_compile_lines.cmake: fails when a compile line names
# the clone's folder where the compiler cache cannot take it out (a definition's value; ccache rewrites only
# the paths of the options it knows), or a batch includes a source by its absolute path. Either would make
# every clone compile its own objects again: the second clone's build, the one the cache serves, would be as
# slow as the first with nothing else to tell.
file(READ ${BUILD}/compile_commands.json commands)
string(REGEX MATCHALL "-D[^ \"]*(\\\\\")?[^ \"]*${SOURCE}[^ \"]*" named "${commands}")
list(REMOVE_DUPLICATES named)
set(failed "")
foreach(definition ${named})
    string(APPEND failed "a compile line defines ${definition}\n")
endforeach()
# The batches the build compiles (a folder may still hold one an earlier configuration wrote).
string(REGEX MATCHALL "\"file\": \"[^\"]*/Unity/unity_[0-9]+_cxx\\.cxx\"" batches "${commands}")
list(TRANSFORM batches REPLACE "^\"file\": \"(.*)\"$" "\\1")
foreach(batch ${batches})
    file(STRINGS ${batch} absolute REGEX "^#include \"/")
    if(absolute)
        string(APPEND failed "${batch} includes ${absolute}\n")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "${failed}so no other clone's build can take these objects from the compiler cache "
                        "(cmake/BuildSpeed.cmake)")
endif()
list(LENGTH batches count)
message(STATUS "compile lines and ${count} batches name no clone")
