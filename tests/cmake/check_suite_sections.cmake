# Fails when a suite's class holds a preprocessor conditional. Each suite's moc reads its source alone, with
# no include paths (tolvane_moc_suite in tests/CMakeLists.txt): there every #if reads as false, so a test
# function under one would silently never run, and the only symptom would be a suite that tests less.
#   cmake -DSOURCES="a.cpp|b.cpp" -P check_suite_sections.cmake
string(REPLACE "|" ";" sources "${SOURCES}")
set(found "")
foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines)
    set(inside FALSE)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(line MATCHES "Q_OBJECT")
            set(inside TRUE)
        elseif(inside AND line MATCHES "^};")
            set(inside FALSE)
        elseif(inside AND line MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|else)([ \t]|$)")
            string(APPEND found "\n  ${source}:${number}: ${line}")
        endif()
    endforeach()
endforeach()
list(LENGTH sources count)
if(found)
    message(FATAL_ERROR "a conditional in a suite's class, which its moc reads as false (the functions under "
                        "it never run); move the condition into the function's body:${found}")
endif()
message(STATUS "no conditional in the classes of ${count} suites")
