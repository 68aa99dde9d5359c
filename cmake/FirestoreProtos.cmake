# The Firestore API definitions (.proto) come from the npm package of Google's Node client,
# pinned, unpacked into the build tree at configure time and compiled into vx_firestore_protos.
# They are never committed. Without npm or without the registry the configuration stops with a
# message that says what to do.
set(VX_FIRESTORE_PROTOS_PACKAGE "@google-cloud/firestore" CACHE INTERNAL "")
set(VX_FIRESTORE_PROTOS_VERSION "9.4.1" CACHE STRING "Pinned version of the npm package that carries the Firestore .proto files")

set(VX_PROTOS_DIR ${PROJECT_BINARY_DIR}/protos)
set(VX_PROTOS_ROOT ${VX_PROTOS_DIR}/package/build/protos)
set(VX_PROTOS_STAMP ${VX_PROTOS_DIR}/fetched-${VX_FIRESTORE_PROTOS_VERSION})

if(NOT EXISTS ${VX_PROTOS_STAMP})
  find_program(VX_NPM npm)
  if(NOT VX_NPM)
    message(FATAL_ERROR
      "The Firestore .proto files are fetched from npm (${VX_FIRESTORE_PROTOS_PACKAGE}@${VX_FIRESTORE_PROTOS_VERSION}), "
      "but npm was not found. Run `bash scripts/setup.sh` (it installs npm) and configure again.")
  endif()
  file(REMOVE_RECURSE ${VX_PROTOS_DIR})
  file(MAKE_DIRECTORY ${VX_PROTOS_DIR})
  message(STATUS "Fetching ${VX_FIRESTORE_PROTOS_PACKAGE}@${VX_FIRESTORE_PROTOS_VERSION} for the Firestore .proto files")
  execute_process(
    COMMAND ${VX_NPM} pack --silent ${VX_FIRESTORE_PROTOS_PACKAGE}@${VX_FIRESTORE_PROTOS_VERSION}
    WORKING_DIRECTORY ${VX_PROTOS_DIR}
    RESULT_VARIABLE pack_result
    OUTPUT_VARIABLE pack_output
    ERROR_VARIABLE pack_error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(GLOB pack_archive ${VX_PROTOS_DIR}/*.tgz)
  if(NOT pack_result EQUAL 0 OR NOT pack_archive)
    message(FATAL_ERROR
      "Could not fetch ${VX_FIRESTORE_PROTOS_PACKAGE}@${VX_FIRESTORE_PROTOS_VERSION} from the npm registry "
      "(needed for the Firestore .proto files):\n${pack_error}\n"
      "Check the network connection and npm's registry setting, then configure again.")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${pack_archive} DESTINATION ${VX_PROTOS_DIR} PATTERNS package/build/protos)
  file(REMOVE ${pack_archive})
  if(NOT EXISTS ${VX_PROTOS_ROOT}/google/firestore/v1/firestore.proto)
    message(FATAL_ERROR
      "${VX_FIRESTORE_PROTOS_PACKAGE}@${VX_FIRESTORE_PROTOS_VERSION} holds no build/protos/google/firestore/v1/firestore.proto; "
      "pick a version of the package that carries the .proto files (VX_FIRESTORE_PROTOS_VERSION).")
  endif()
  file(TOUCH ${VX_PROTOS_STAMP})
endif()

find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_program(VX_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# The well-known types (google/protobuf/*.proto) come from the installed protobuf, so the
# generated code matches the runtime library.
set(VX_FIRESTORE_PROTO_FILES
  google/api/annotations.proto google/api/client.proto google/api/field_behavior.proto
  google/api/http.proto google/api/launch_stage.proto google/api/resource.proto google/api/routing.proto
  google/rpc/status.proto google/type/latlng.proto
  google/firestore/v1/aggregation_result.proto google/firestore/v1/bloom_filter.proto
  google/firestore/v1/common.proto google/firestore/v1/document.proto
  google/firestore/v1/explain_stats.proto google/firestore/v1/firestore.proto
  google/firestore/v1/pipeline.proto google/firestore/v1/query.proto
  google/firestore/v1/query_profile.proto google/firestore/v1/write.proto)

set(VX_PROTOS_OUT ${PROJECT_BINARY_DIR}/protos/generated)
set(generated_sources "")
foreach(proto IN LISTS VX_FIRESTORE_PROTO_FILES)
  string(REGEX REPLACE "\\.proto$" "" stem ${proto})
  set(outputs ${VX_PROTOS_OUT}/${stem}.pb.cc ${VX_PROTOS_OUT}/${stem}.pb.h)
  set(grpc_args "")
  if(proto STREQUAL "google/firestore/v1/firestore.proto")
    list(APPEND outputs ${VX_PROTOS_OUT}/${stem}.grpc.pb.cc ${VX_PROTOS_OUT}/${stem}.grpc.pb.h)
    set(grpc_args --grpc_out=${VX_PROTOS_OUT} --plugin=protoc-gen-grpc=${VX_GRPC_CPP_PLUGIN})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VX_PROTOS_OUT}
    COMMAND protobuf::protoc -I${VX_PROTOS_ROOT} -I${Protobuf_INCLUDE_DIR}
            --cpp_out=${VX_PROTOS_OUT} ${grpc_args} ${VX_PROTOS_ROOT}/${proto}
    DEPENDS ${VX_PROTOS_ROOT}/${proto}
    COMMENT "Generating C++ for ${proto}"
    VERBATIM)
  list(APPEND generated_sources ${outputs})
endforeach()

add_library(vx_firestore_protos STATIC ${generated_sources})
# Generated code is not ours to keep warning-free.
target_compile_options(vx_firestore_protos PRIVATE -w)
# Linked into the runtime module (a shared object).
set_target_properties(vx_firestore_protos PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vx_firestore_protos SYSTEM PUBLIC ${VX_PROTOS_OUT})
target_link_libraries(vx_firestore_protos PUBLIC protobuf::libprotobuf gRPC::grpc++)
