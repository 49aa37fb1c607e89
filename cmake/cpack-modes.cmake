# Run by cpack after it has installed the files into its staging directory and before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every directory there gets the usual permissions. The install makes
# them under the packager's umask, which would otherwise show in the packages (0700 under a umask
# of 077, and a directory in /usr/share/doc that only root may read).
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE
     OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
