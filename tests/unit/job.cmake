pelmora_add_unit_test(job_test job/profile_file_test.cpp job/job_file_test.cpp
  job/temp_folder.cpp)
target_link_libraries(job_test PRIVATE pelmora_job)
