#include "CEncrypt.h"

#include "MessageBox.h"

void CEncrypt::Encrypt(std::vector<unsigned char>&, const std::vector<unsigned char>&)
{
    ShowMessageBox("CEncrypt");
}

void CEncrypt::Decrypt(std::vector<unsigned char>&, const std::vector<unsigned char>&) {}
