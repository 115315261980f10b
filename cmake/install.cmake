# What `cmake --install` puts under the prefix: the public headers, both
# libraries, the programs, their man pages, a CMake package (ORVEL::orvel
# for the shared library, ORVEL::orvel_static for the archive) and a
# pkg-config file.
include(CMakePackageConfigHelpers)

set(ORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ORVEL
  CACHE STRING "Install folder of the ORVEL CMake package, under the prefix")

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/orvel
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set_target_properties(orvel PROPERTIES EXPORT_NAME orvel_static)
set_target_properties(orvel_shared PROPERTIES EXPORT_NAME orvel)
install(TARGETS orvel orvel_shared EXPORT ORVELTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The programs hold the library themselves (the static one, as they
# always have), so they need no search path at run time.
foreach(program mivolo orvel-test orvel-learn orvel-learn-mpi mivolo-server)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

file(GLOB ORVEL_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.1)
install(FILES ${ORVEL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT ORVELTargets NAMESPACE ORVEL:: DESTINATION ${ORVEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ORVELConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ORVELConfig.cmake INSTALL_DESTINATION ${ORVEL_CMAKE_DIR})
# Before 1.0 a minor release may break the interface (see the SONAME).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ORVEL_COMPATIBILITY SameMinorVersion)
else()
  set(ORVEL_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ORVELConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${ORVEL_COMPATIBILITY})
install(FILES ${CMAKE_BINARY_DIR}/ORVELConfig.cmake
  ${CMAKE_BINARY_DIR}/ORVELConfigVersion.cmake DESTINATION ${ORVEL_CMAKE_DIR})

# The .pc file finds its prefix from its own place (${pcfiledir}), so that
# the tree may be installed with --prefix and moved afterwards.
file(RELATIVE_PATH ORVEL_PC_PREFIX_FROM_PC
  /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" ORVEL_PC_PREFIX_FROM_PC "${ORVEL_PC_PREFIX_FROM_PC}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "orvel.pc: CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR must be relative")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/orvel.pc.in ${CMAKE_BINARY_DIR}/orvel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/orvel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
