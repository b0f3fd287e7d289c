/* Folder-listing parser: the listing engine with the folder-listing names. */
#include "stack/xml/xml_flp_api.h"

void XML_FolderInit(tXML_FOLDER_PARSER *p_xml_state, tXML_FOLDER_ENTRY *p_entry,
                    const UINT16 max_entry) {
  // XML_FolderParse passes neither the carry buffer nor the entry array again, so both must stay
  // in place until parsing ends.
  xml_list_init(&p_xml_state->xml, &p_xml_state->xml_user_data, p_xml_state->carry_buf,
                XML_LIST_FOLDER, p_entry, max_entry);
}

tXML_FOLDER_RES XML_FolderParse(tXML_FOLDER_PARSER *p_xml_state, UINT8 *xml_data, UINT16 xml_len,
                                UINT8 *dst_data, UINT16 *dst_len, UINT16 *num_entries) {
  // The engine's result is returned unmapped, so its codes must keep the same numbers as
  // XML_FOLDER_OK and the rest.
  return xml_list_parse(&p_xml_state->xml, &p_xml_state->xml_user_data, xml_data, xml_len,
                        dst_data, dst_len, num_entries);
}
