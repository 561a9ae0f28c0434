# Run by CPack after it has installed the package's files into its staging folder and before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every folder becomes 0755. install() gives files their modes itself, but the
# folders CPack makes on the way (usr/, usr/share/, ...) take the builder's umask.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS folders ITEMS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    if(IS_DIRECTORY "${path}")
        file(CHMOD "${path}" DIRECTORY_PERMISSIONS
             OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
