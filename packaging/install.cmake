# Install-time part of `cmake --install`: the service unit names the paths of
# the prefix given then (--prefix or make install PREFIX=...), not the one
# the build tree was configured with.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(sysconfdir "/etc")
else()
  set(sysconfdir "${prefix}/etc")
endif()
if(ZZ_SYSTEMD_UNIT_DIR)
  set(unitdir "${ZZ_SYSTEMD_UNIT_DIR}")
else()
  set(unitdir "${prefix}/lib/systemd/system")
endif()

set(BINDIR "${prefix}/bin")
set(SYSCONFDIR "${sysconfdir}")
set(DOCDIR "${prefix}/share/doc/zerezodize")
set(unit "$ENV{DESTDIR}${unitdir}/zerezodize.service")
message(STATUS "Installing: ${unit}")
configure_file("${ZZ_SOURCE_DIR}/packaging/zerezodize.service.in" "${unit}" @ONLY)
file(CHMOD "${unit}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
file(INSTALL "${ZZ_SOURCE_DIR}/packaging/zerezodize.1" DESTINATION "${prefix}/share/man/man1"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${ZZ_SOURCE_DIR}/docs/deploy.md" "${ZZ_SOURCE_DIR}/packaging/nginx-site.conf"
     DESTINATION "${DOCDIR}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# file(INSTALL) adds DESTDIR itself; configure_file above and EXISTS do not.
# A settings file already there is someone's configuration: left as it is.
set(defaults "$ENV{DESTDIR}${sysconfdir}/default/zerezodize")
if(EXISTS "${defaults}")
  message(STATUS "Kept: ${defaults}")
else()
  file(INSTALL "${ZZ_SOURCE_DIR}/packaging/zerezodize.default" DESTINATION "${sysconfdir}/default"
       RENAME zerezodize PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
