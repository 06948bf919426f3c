# SPDX-License-Identifier: BSD-2-Clause
# Run at the end of an install; does its work only in the install of the
# Debian package, where cpack sets SONIKIT_DEB: compresses the manual pages
# and adds Debian's copyright file and changelog.
if(NOT SONIKIT_DEB)
  return()
endif()

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB pages "${root}/${SONIKIT_MANDIR}/man[1-8]/*.[1-8]")
foreach(page IN LISTS pages)
  # -n: no name or time in the header, so the package is the same every time.
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(doc "${root}/${SONIKIT_DOCDIR}")
file(COPY_FILE "${SONIKIT_SOURCE_DIR}/cmake/deb/copyright" "${doc}/copyright")
execute_process(COMMAND gzip -9n -c "${SONIKIT_SOURCE_DIR}/cmake/deb/changelog"
  OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)

# The copy keeps the source file's mode and the changelog gets the umask's:
# both, and the pages, get the mode of the project's other data files.
list(TRANSFORM pages APPEND .gz)
file(CHMOD ${pages} "${doc}/copyright" "${doc}/changelog.gz" FILE_PERMISSIONS ${SONIKIT_DATA_PERMISSIONS})
