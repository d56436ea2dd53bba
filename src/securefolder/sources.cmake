# Secure folder: path mapping, the encrypted file format, key derivation and the key store.
target_sources(tarnwick_core PRIVATE
  securefolder/GcmCipher.cpp
  securefolder/SecureFolderConstants.cpp
  securefolder/SecureFolderCrypto.cpp
  securefolder/SecureFolderFileCrypto.cpp
  securefolder/SecureFolderKeyManager.cpp
  securefolder/SecureFolderKeyStore.cpp
)
