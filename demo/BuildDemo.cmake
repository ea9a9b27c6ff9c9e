# Run by cmake -P (see DemoContent.cmake) with SOURCE, OUT, WORK, BXP, ASSETS.
#
# Layout of demo/:
#   content/                    copied as is: accounts, catalog, manifests, static files
#   packages/GROUP/NAME/        packed to GROUP/NAME.bxp4 on every mirror
#   packages/GROUP/NAME.bxp3/   packed to GROUP/NAME.bxp3 (older sound data format)
#   archives/GROUP/NAME.zip/    zipped to GROUP/NAME.zip on every mirror
#   archives/static/NAME.zip/   zipped into the static folder instead
#   assets.txt                  generated samples, executables and the picture
# Manifests name package sizes as @SIZE_NAME@, filled in here in KiB, and
# package digests as @SHA256_NAME@, the SHA-256 of the file in hex. Every
# SHA256 line of a package bxp packed is followed by its EntrySums line, the
# SHA-256 of the entry sums bxp wrote beside it (NAME.bxp4.sums).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${rc}):\n${out}${err}")
  endif()
endfunction()

function(record_size file)
  file(SIZE ${file} bytes)
  get_filename_component(stem ${file} NAME_WE)
  math(EXPR kib "(${bytes} + 1023) / 1024")
  set(SIZE_${stem} ${kib} PARENT_SCOPE)
  file(SHA256 ${file} digest)
  set(SHA256_${stem} ${digest} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${OUT} ${WORK})
file(COPY ${SOURCE}/content/ DESTINATION ${OUT})
file(COPY ${SOURCE}/packages/ DESTINATION ${WORK}/packages)
file(COPY ${SOURCE}/archives/ DESTINATION ${WORK}/archives)
run(${ASSETS} ${SOURCE}/assets.txt ${WORK} ${OUT})

# Packages
file(GLOB package_dirs LIST_DIRECTORIES true ${WORK}/packages/*/*)
foreach(dir IN LISTS package_dirs)
  get_filename_component(name ${dir} NAME)
  get_filename_component(group_dir ${dir} DIRECTORY)
  get_filename_component(group ${group_dir} NAME)
  if(NOT name MATCHES "\\.bxp3$")
    set(name ${name}.bxp4)
  endif()
  file(MAKE_DIRECTORY ${WORK}/out/${group})
  execute_process(COMMAND ${BXP} pack ${dir} ${WORK}/out/${group}/${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE packed ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "bxp pack ${dir}\nfailed (${rc}):\n${packed}${err}")
  endif()
  run(${BXP} verify ${WORK}/out/${group}/${name})
  record_size(${WORK}/out/${group}/${name})
  get_filename_component(stem ${name} NAME_WE)
  file(SHA256 ${WORK}/out/${group}/${name}.sums ENTRYSUMS_${stem})
  list(APPEND summed ${stem})
  # The digest bxp prints is the one vendors copy into manifests.
  if(NOT packed MATCHES "\nSHA256 ([0-9a-f]+)  " OR NOT CMAKE_MATCH_1 STREQUAL "${SHA256_${stem}}")
    message(FATAL_ERROR "bxp pack printed no SHA256 line or a wrong one for ${name} "
                        "(the file's is ${SHA256_${stem}}):\n${packed}")
  endif()
endforeach()

# Zip archives; a fixed time stamp keeps them identical from build to build.
file(GLOB archive_dirs LIST_DIRECTORIES true ${WORK}/archives/*/*.zip)
foreach(dir IN LISTS archive_dirs)
  get_filename_component(name ${dir} NAME)
  get_filename_component(group_dir ${dir} DIRECTORY)
  get_filename_component(group ${group_dir} NAME)
  if(group STREQUAL "static")
    set(zip ${OUT}/static/${name})
  else()
    file(MAKE_DIRECTORY ${WORK}/out/${group})
    set(zip ${WORK}/out/${group}/${name})
  endif()
  file(GLOB top RELATIVE ${dir} ${dir}/*)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip --mtime=2024-01-01 ${top}
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot create ${zip}")
  endif()
  record_size(${zip})
endforeach()

# Every mirror holds every package, so any mirror can stand in for another.
foreach(mirror 0 1 2)
  file(COPY ${WORK}/out/ DESTINATION ${OUT}/mirror${mirror})
endforeach()

file(GLOB manifests ${OUT}/manifests/*.ini)
foreach(manifest IN LISTS manifests)
  file(READ ${manifest} text)
  foreach(stem IN LISTS summed)
    string(REPLACE "SHA256=@SHA256_${stem}@\n" "SHA256=@SHA256_${stem}@\nEntrySums=@ENTRYSUMS_${stem}@\n"
           text "${text}")
  endforeach()
  string(CONFIGURE "${text}" text @ONLY)
  if(text MATCHES "Size=\n")
    message(FATAL_ERROR "${manifest}: a @SIZE_...@ names no package")
  endif()
  if(text MATCHES "SHA256=\n")
    message(FATAL_ERROR "${manifest}: a @SHA256_...@ names no package")
  endif()
  file(WRITE ${manifest} "${text}")
endforeach()

file(REMOVE_RECURSE ${WORK})
file(TOUCH ${OUT}/.complete)
