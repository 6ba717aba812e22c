# Timeline: the track compiler (assets/tracks/gen_tracks.cpp) and the 32 embedded track files.
#
# Every assets/tracks/*.keys file names its track; gen_tracks writes it under the stored name
# ("sync_" + encoded name + ".track"), which is also the embedded name after "tracks/".
zelko_add_tool(gen_tracks assets/tracks/gen_tracks.cpp core/core_track_path.cpp)

file(GLOB tracks_keys CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/tracks/*.keys)
list(SORT tracks_keys)
set(tracks_dir ${CMAKE_BINARY_DIR}/tracks)
set(tracks_stored_names
  sync_bg.index.track sync_cam_3Aat.x.track sync_cam_3Aat.y.track sync_cam_3Aat.z.track
  sync_cam_3Adist.track sync_cam_3Afov.track sync_cam_3Aindex.track sync_cam_3Aroll.track
  sync_cam_3Ax.track sync_cam_3Ay.track sync_cam_3Az.track sync_img0_3Aalpha.track
  sync_img0_3Aangle.track sync_img0_3Aindex.track sync_img0_3Amode.track
  sync_img0_3Ascale.track sync_img0_3Ax.track sync_img0_3Ay.track sync_img1_3Aalpha.track
  sync_img1_3Aangle.track sync_img1_3Aindex.track sync_img1_3Amode.track
  sync_img1_3Ascale.track sync_img1_3Ax.track sync_img1_3Ay.track sync_light.track
  sync_param.track sync_part.track sync_post_3Aglow.track sync_post_3Avignette.track
  sync_sim_3Ashuffle.track sync_sim_3Aspeed.track)
list(TRANSFORM tracks_stored_names PREPEND ${tracks_dir}/ OUTPUT_VARIABLE tracks_outputs)

add_custom_command(OUTPUT ${tracks_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tracks_dir}
  COMMAND gen_tracks ${tracks_dir} ${tracks_keys}
  DEPENDS gen_tracks ${tracks_keys}
  COMMENT "Compiling the timeline tracks")
add_custom_target(tracks_files ALL DEPENDS ${tracks_outputs})
foreach(n ${tracks_stored_names})
  zelko_embed(tracks/${n} ${tracks_dir}/${n} DEPENDS tracks_files)
endforeach()
