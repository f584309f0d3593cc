// The collection scanner at its own address, so it can be opened directly (and
// from the collection page); closing it returns to the collection.

import { useNavigate } from 'react-router';
import { CollectionScanDialog } from '../scan/CollectionScanPanel';

export default function CollectionScanPage() {
  const navigate = useNavigate();
  return <CollectionScanDialog open onClose={() => navigate('/collection')} />;
}
