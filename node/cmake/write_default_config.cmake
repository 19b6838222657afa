# Copies SOURCE to TARGET unless TARGET exists (an edited configuration stays).
if(NOT EXISTS ${TARGET})
  get_filename_component(folder ${TARGET} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${SOURCE} ${TARGET})
endif()
