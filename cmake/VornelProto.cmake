# Wire schemas: .proto sources under core/gen/proto, compiled at build time into their own
# library so that nothing else recompiles when a schema changes.
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

set(PROTO_SRC_DIR ${PROJECT_SOURCE_DIR}/core/gen/proto)
set(PROTO_OUT_DIR ${PROJECT_BINARY_DIR}/generated/core/gen/proto)
file(MAKE_DIRECTORY ${PROTO_OUT_DIR})
file(GLOB PROTO_FILES CONFIGURE_DEPENDS ${PROTO_SRC_DIR}/*.proto)

set(PROTO_GENERATED)
foreach(proto ${PROTO_FILES})
  get_filename_component(stem ${proto} NAME_WE)
  set(outs ${PROTO_OUT_DIR}/${stem}.pb.cc ${PROTO_OUT_DIR}/${stem}.pb.h
           ${PROTO_OUT_DIR}/${stem}.grpc.pb.cc ${PROTO_OUT_DIR}/${stem}.grpc.pb.h)
  add_custom_command(
    OUTPUT ${outs}
    COMMAND protobuf::protoc --proto_path=${PROTO_SRC_DIR} --cpp_out=${PROTO_OUT_DIR}
            --grpc_out=${PROTO_OUT_DIR} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN} ${proto}
    DEPENDS ${proto}
    COMMENT "Generating code for ${stem}.proto")
  list(APPEND PROTO_GENERATED ${outs})
endforeach()

add_library(vornel_proto STATIC ${PROTO_GENERATED})
# Generated files repeat file-scope names; each stays a unit of its own.
set_target_properties(vornel_proto PROPERTIES UNITY_BUILD OFF)
# Generated code is included as "core/gen/proto/<name>.pb.h" and finds its siblings by name.
target_include_directories(vornel_proto SYSTEM PUBLIC ${PROJECT_BINARY_DIR}/generated
                                                      ${PROTO_OUT_DIR})
target_link_libraries(vornel_proto PUBLIC gRPC::grpc++ protobuf::libprotobuf)
