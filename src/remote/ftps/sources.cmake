# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  remote/ftps/BoundedDownloadPipes.cpp
  remote/ftps/CurlRunner.cpp
  remote/ftps/CurlText.cpp
  remote/ftps/FTPListParsers.cpp
  remote/ftps/FTPSErrors.cpp
  remote/ftps/FTPSFeatureProbe.cpp
  remote/ftps/FTPSFileSteps.cpp
  remote/ftps/FTPSListing.cpp
  remote/ftps/FTPSBatchTransfers.cpp
  remote/ftps/FTPSListingBatch.cpp
  remote/ftps/FTPSOperationBatch.cpp
  remote/ftps/FTPSViaCurlClient.cpp
  remote/ftps/UploadSnapshot.cpp
)
