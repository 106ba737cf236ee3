# The libraries form one-way layers: app -> runtime -> controllers -> model -> opcua. Sources
# include headers by folder ("model/device.h"), and each library exposes only its own folder:
# <build>/include/<target>/<folder> links to the source folder, and that include root is public
# for the library alone. A header of a layer that a target does not link is therefore not found.
#
# ostrel_library_folder(<target> <folder>)
function(ostrel_library_folder target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
