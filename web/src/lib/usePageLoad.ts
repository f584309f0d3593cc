// The load of a page that shows what the host answers: at first and after
// every change. A failure keeps what is shown and reports the host's text.

import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../host/bridge';

export function usePageLoad<T>(fetch: () => Promise<T>) {
  const [data, setData] = useState<T | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      setData(await fetchRef.current());
      setError('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    reload();
  }, [reload]);

  return { data, loading, error, setError, reload };
}
