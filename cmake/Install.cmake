# Installing: the library with its SONAME link, the public header, a
# pkg-config file and a CMake package (target zento::zento), the English
# recognition set with its notice when the source tree holds it; the tools
# install themselves (tools/). `cpack -G DEB` packs the same tree.
include(CMakePackageConfigHelpers)

install(TARGETS zento EXPORT zentoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zento.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pkg-config file names its prefix relative to its own folder, so the
# installed tree may be moved (and installed with --prefix).
set(ZENTO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZENTO_PC_TO_PREFIX /${ZENTO_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" ZENTO_PC_TO_PREFIX "${ZENTO_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zento.pc.in ${PROJECT_BINARY_DIR}/zento.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zento.pc DESTINATION ${ZENTO_PKGCONFIG_DIR})

set(ZENTO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zento)
install(EXPORT zentoTargets NAMESPACE zento:: DESTINATION ${ZENTO_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zentoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zentoConfig.cmake INSTALL_DESTINATION ${ZENTO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zentoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zentoConfig.cmake
  ${PROJECT_BINARY_DIR}/zentoConfigVersion.cmake DESTINATION ${ZENTO_CMAKE_DIR})

# The English set: installed beside the tools' share folder, where zento
# looks for its default set (../share/zento/en.set from the tool's folder);
# the build folder gets a link at the same place (share/zento/en.set beside
# tools/).
set(ZENTO_ENGLISH_SET ${PROJECT_SOURCE_DIR}/sets/en/en.set)
if(EXISTS ${ZENTO_ENGLISH_SET})
  install(FILES ${ZENTO_ENGLISH_SET} ${PROJECT_SOURCE_DIR}/sets/en/NOTICE
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zento)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/share/zento)
  file(CREATE_LINK ${ZENTO_ENGLISH_SET} ${PROJECT_BINARY_DIR}/share/zento/en.set SYMBOLIC)
endif()

set(CPACK_PACKAGE_NAME zento)
set(CPACK_PACKAGE_VENDOR "ZENTO")
set(CPACK_PACKAGE_CONTACT "ZENTO developers <zento@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "embeddable large-vocabulary continuous speech recognition engine")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# The installed tree, checked by building the example host against it
# (not under sanitizers: the example is built without them).
if(ZENTO_BUILD_TESTS AND ZENTO_BUILD_TOOLS AND NOT ZENTO_SANITIZE)
  enable_testing()
  add_test(NAME installed_tree_builds_the_example
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh ${PROJECT_BINARY_DIR}
            ${PROJECT_SOURCE_DIR} ${CMAKE_C_COMPILER})
endif()
